#pragma once

#include <QString>
#include <QStringView>
#include <utility>
#include <vector>

// The OLE DB-style connection string: "name=value" attributes joined by ";".
//
// Reading rules: attributes are split at ";" outside quotes; blanks around a
// name and around a value are dropped; a value that starts with a double or a
// single quote runs to the matching quote, with that quote doubled inside it
// standing for itself; "==" inside a name stands for one "=". Names are
// matched without regard to case; when a name appears twice the last one
// holds. Empty attributes (";;", a trailing ";") are allowed.
//
// Writing rules: a value that the reader would not give back unchanged (one
// holding ";", a quote, blanks at either end, or starting with "=") is put in
// double quotes with inner double quotes doubled; any other value is written
// as it stands.
// parse(buildAttribute(k, v)).value(k) == v for every k and v.
namespace rostavel::db {

class ConnectionString {
public:
    // Throws DbError when the text is not a well-formed attribute list (an
    // attribute without "=", an unterminated quote, text after a closing
    // quote). The message names the attribute's position, never its text.
    static ConnectionString parse(QStringView text);

    // The value of an attribute, or an empty string when it is absent.
    QString value(QStringView name) const;
    bool contains(QStringView name) const;

    // Every attribute in the order written (duplicates kept).
    const std::vector<std::pair<QString, QString>>& attributes() const { return m_attributes; }

private:
    std::vector<std::pair<QString, QString>> m_attributes;
};

// The value as the writing rules above give it (quoted only where needed).
QString quoteAttributeValue(QStringView value);

// "name=value" with the value written by quoteAttributeValue.
QString buildAttribute(QStringView name, QStringView value);

} // namespace rostavel::db
