/*
 * Reads and writes "name=value" attribute lists. parse makes one left-to-right pass with a single
 * index and appends each finished pair to m_attributes, duplicates included; value and contains
 * then search that list without regard to case. quoteAttributeValue and buildAttribute go the
 * other way and must escape whatever parse treats as special, so a change to the quoting or "=="
 * rules on one side needs the same change on the other.
 */
#include "platform/db/ConnectionString.h"

#include "platform/db/DbError.h"

namespace rostavel::db {
namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Builds the error from a position and a fixed phrase only. The attribute's own text stays out
// because it may be a password.
DbError malformed(int position, const char* what) {
    return DbError(QStringLiteral("The connection string is not well formed: %1 in attribute %2.")
                       .arg(QLatin1String(what))
                       .arg(position));
}

} // namespace

ConnectionString ConnectionString::parse(QStringView text) {
    ConnectionString result;
    qsizetype i = 0;
    const qsizetype n = text.size();
    int position = 0;
    while (i < n) {
        // Counts from 1 and includes empty attributes: in "a=1;;b" the faulty "b" is attribute 3.
        ++position;
        // The name runs to the first single "="; "==" is a literal "=".
        QString name;
        bool sawEquals = false;
        while (i < n && text[i] != QLatin1Char(';')) {
            if (text[i] == QLatin1Char('=')) {
                // "a==b=c" gives the name "a=b" and the value "c": the pair adds one "=" and the
                // scan goes on, the next single "=" ends the name.
                if (i + 1 < n && text[i + 1] == QLatin1Char('=')) {
                    name += QLatin1Char('=');
                    i += 2;
                    continue;
                }
                sawEquals = true;
                ++i;
                break;
            }
            name += text[i++];
        }
        name = name.trimmed();
        if (!sawEquals) {
            if (!name.isEmpty())
                throw malformed(position, "a name without \"=\"");
            ++i; // an empty attribute
            continue;
        }
        if (name.isEmpty())
            throw malformed(position, "a value without a name");

        while (i < n && isBlank(text[i]))
            ++i;
        QString value;
        // A quote opens a quoted value only as its first character after blanks. In a=b"c the
        // quote is ordinary text and the value is b"c.
        if (i < n && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))) {
            const QChar quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    // A doubled quote stands for one and does not close the value: "x""y" reads as
                    // x"y. The other kind of quote needs no doubling.
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                throw malformed(position, "an unterminated quote");
            while (i < n && isBlank(text[i]))
                ++i;
            if (i < n && text[i] != QLatin1Char(';'))
                throw malformed(position, "text after a closing quote");
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != QLatin1Char(';'))
                ++i;
            value = text.mid(start, i - start).toString();
            while (!value.isEmpty() && isBlank(value.back()))
                value.chop(1);
        }
        // May leave i at n + 1 when the text ends without ";", which the loop condition i < n
        // allows for.
        ++i; // the ";" (or the end)
        result.m_attributes.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

QString ConnectionString::value(QStringView name) const {
    // Searched from the back so that the last of several equal names wins.
    for (auto it = m_attributes.rbegin(); it != m_attributes.rend(); ++it)
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    // An absent attribute and one written with an empty value both read as empty; contains tells
    // them apart.
    return {};
}

bool ConnectionString::contains(QStringView name) const {
    for (const auto& [key, value] : m_attributes)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString quoteAttributeValue(QStringView value) {
    // A leading "=" would follow the name's "=" and read as a doubled "="
    // in the name.
    const bool needsQuotes =
        !value.isEmpty() &&
        (isBlank(value.front()) || isBlank(value.back()) || value.front() == QLatin1Char('=') ||
         value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
         value.contains(QLatin1Char('\'')));
    if (!needsQuotes)
        return value.toString();
    // Only double quotes are doubled, since the value is wrapped in double quotes: a"b becomes
    // "a""b", while a single quote inside stays as it is.
    QString quoted = value.toString();
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The name "a=b" with the value "x;y" is written a==b="x;y".
QString buildAttribute(QStringView name, QStringView value) {
    QString key = name.toString();
    key.replace(QLatin1Char('='), QLatin1String("=="));
    return key + QLatin1Char('=') + quoteAttributeValue(value);
}

} // namespace rostavel::db
