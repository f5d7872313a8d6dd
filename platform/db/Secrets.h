#pragma once

#include <QString>
#include <QStringList>

namespace rostavel::db {

// The secrets of a connection string (the whole string, its password in
// every form it is sent in), removed from each text that leaves the access
// layer: a driver's message may quote what it was given.
class Secrets {
public:
    // Replaces the secrets; empty ones are ignored.
    void assign(QStringList secrets);

    // The text with every secret replaced by "***", the longest first, so
    // that no part of a longer secret is left around a shorter one.
    QString redact(QString text) const;

private:
    QStringList m_secrets; // longest first
};

} // namespace rostavel::db
