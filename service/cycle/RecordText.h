#pragma once

// The text of the small records the service keeps beside its files (the
// in-progress record, the release of a held file): a header line that says
// what the record is, then one "key=value" line per field, each line ended
// by "\n". Names are bytes: they are percent-encoded into a value.
#include <QByteArray>
#include <map>
#include <optional>
#include <utility>

namespace rostavel {

class RecordText {
public:
    explicit RecordText(const QByteArray& header) : m_text(header) {}

    RecordText& field(const char* key, const QByteArray& value);
    // A name (a file name, a folder, a user), percent-encoded.
    RecordText& name(const char* key, const QByteArray& bytes);
    // "device:inode"
    RecordText& file(const char* key, quint64 device, quint64 inode);

    QByteArray text() const { return m_text + '\n'; }

private:
    QByteArray m_text;
};

// The fields of a record's text, by key, the last line of a key counting; a
// line without '=' is passed over. nullopt when the first line is not
// `header`: not such a record.
std::optional<std::map<QByteArray, QByteArray>> recordFields(const QByteArray& text,
                                                             const QByteArray& header);

// The value of `key`, empty when the record has none.
QByteArray valueOf(const std::map<QByteArray, QByteArray>& fields, const char* key);

// A name written with RecordText::name.
QByteArray nameField(const QByteArray& value);

// Two numbers "a:b" (RecordText::file, or a size and a time); nullopt
// unless both are whole numbers.
std::optional<std::pair<quint64, quint64>> recordPair(const QByteArray& value);
std::optional<std::pair<qint64, qint64>> recordSignedPair(const QByteArray& value);

} // namespace rostavel
