/*
 * Masks secrets in text: assign sorts them longest first, and redact relies on that order as it
 * replaces one after another.
 */
#include "platform/db/Secrets.h"

#include <algorithm>

namespace rostavel::db {

void Secrets::assign(QStringList secrets) {
    // Replacing an empty string would put asterisks between all characters.
    secrets.removeAll(QString());
    std::sort(secrets.begin(), secrets.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    secrets.removeDuplicates();
    m_secrets = std::move(secrets);
}

QString Secrets::redact(QString text) const {
    for (const QString& secret : m_secrets)
        text.replace(secret, QStringLiteral("***"));
    return text;
}

} // namespace rostavel::db
