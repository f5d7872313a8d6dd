/*
 * Builds and parses the line-based text that the in-progress and release records share. Writers
 * chain field calls on one buffer, which text() closes with a newline. Readers split that text
 * into a map, from which valueOf, nameField and the pair parsers take single values.
 */
#include "service/cycle/RecordText.h"

#include <QByteArrayList>

namespace rostavel {

// The newline goes before the key because the buffer starts as the bare header. The value is not
// escaped, so it must hold no newline.
RecordText& RecordText::field(const char* key, const QByteArray& value) {
    m_text += '\n';
    m_text += key;
    m_text += '=';
    m_text += value;
    return *this;
}

// Encoding turns "a=b" into "a%3Db" and a newline into "%0A", so no byte of a name can end its
// line early.
RecordText& RecordText::name(const char* key, const QByteArray& bytes) {
    return field(key, bytes.toPercentEncoding());
}

RecordText& RecordText::file(const char* key, quint64 device, quint64 inode) {
    return field(key, QByteArray::number(device) + ':' + QByteArray::number(inode));
}

std::optional<std::map<QByteArray, QByteArray>> recordFields(const QByteArray& text,
                                                             const QByteArray& header) {
    const QByteArrayList lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != header)
        return std::nullopt;
    std::map<QByteArray, QByteArray> fields;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0)
            fields[line.left(eq)] = line.mid(eq + 1);
    }
    return fields;
}

QByteArray valueOf(const std::map<QByteArray, QByteArray>& fields, const char* key) {
    const auto found = fields.find(QByteArray(key));
    return found == fields.end() ? QByteArray() : found->second;
}

QByteArray nameField(const QByteArray& value) {
    return QByteArray::fromPercentEncoding(value);
}

namespace {

// "first:second", each number read by `read` (a QByteArray to-number member).
template <typename T>
std::optional<std::pair<T, T>> numberPair(const QByteArray& value,
                                          T (QByteArray::*read)(bool*, int) const) {
    // Empty parts are kept: "5:" gives two parts and fails as a number, while "1:2:3" fails on the
    // count.
    const QByteArrayList parts = value.split(':');
    if (parts.size() != 2)
        return std::nullopt;
    bool okFirst = false, okSecond = false;
    const std::pair<T, T> pair{(parts[0].*read)(&okFirst, 10), (parts[1].*read)(&okSecond, 10)};
    if (!okFirst || !okSecond)
        return std::nullopt;
    return pair;
}

} // namespace

std::optional<std::pair<quint64, quint64>> recordPair(const QByteArray& value) {
    return numberPair<quint64>(value, &QByteArray::toULongLong);
}

std::optional<std::pair<qint64, qint64>> recordSignedPair(const QByteArray& value) {
    return numberPair<qint64>(value, &QByteArray::toLongLong);
}

} // namespace rostavel
