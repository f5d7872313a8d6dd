// Fuzz target: the profile-file reader and writer, and its integers.
//
// The input gives a section, a key and a value (libFuzzer's
// FuzzedDataProvider strings) and then the file's content. Properties:
//   - reading any content for any section and key never fails;
//   - a write is refused only for a request the format cannot hold (a line
//     break, "]" in the section, "=" in the key, an empty name, ...);
//   - reading after a write gives back the value as written (cut at its
//     first byte 0 and at the longest value a read returns);
//   - the write changes at most one line of the content (the key's own,
//     keeping its indentation, name and line ending) and otherwise only
//     adds lines, for that section or key; every other line stays byte for
//     byte;
//   - writing the same value again changes nothing;
//   - parseInteger gives back every 32-bit number written in decimal or in
//     hexadecimal, and accepts only text of the documented form.
#include "FuzzCheck.h"
#include "platform/profile/IniText.h"
#include "platform/text/CodePage.h"

#include <QByteArrayList>
#include <fuzzer/FuzzedDataProvider.h>

namespace ini = rostavel::profile::ini;
using rostavel::fuzz::printable;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimmedBlanks(QByteArray s) {
    while (!s.isEmpty() && isBlank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

bool hasBreak(const QByteArray& s) {
    return s.contains('\n') || s.contains('\r');
}

bool equalsNoCase(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() &&
           QString::compare(rostavel::text::fromCodePage(a), rostavel::text::fromCodePage(b),
                            Qt::CaseInsensitive) == 0;
}

// The content cut after every LF, each piece with its own line ending.
QByteArrayList segments(const QByteArray& content) {
    QByteArrayList out;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype lf = content.indexOf('\n', start);
        const qsizetype end = lf < 0 ? content.size() : lf + 1;
        out << content.mid(start, end - start);
        start = end;
    }
    return out;
}

QByteArray withoutEnding(QByteArray s) {
    if (s.endsWith('\n'))
        s.chop(1);
    if (s.endsWith('\r'))
        s.chop(1);
    return s;
}

QByteArray endingOf(const QByteArray& s) {
    return s.sliced(withoutEnding(s).size());
}

void checkWrite(const QByteArray& content, const QByteArray& section, const QByteArray& key,
                const QByteArray& rawValue) {
    const std::optional<QByteArray> written = ini::writeValue(content, section, key, rawValue);
    rostavel::fuzz::context = [&] {
        std::fprintf(stderr,
                     "section \"%s\" key \"%s\" value \"%s\"\ncontent \"%s\"\nwritten \"%s\"\n",
                     printable(section).constData(), printable(key).constData(),
                     printable(rawValue).constData(), printable(content).constData(),
                     written ? printable(*written).constData() : "(refused)");
    };

    const QByteArray s = trimmedBlanks(section), k = trimmedBlanks(key);
    const qsizetype nul = rawValue.indexOf('\0');
    const QByteArray value = nul < 0 ? rawValue : rawValue.first(nul);
    const bool writable = !s.isEmpty() && !k.isEmpty() && !hasBreak(section) && !hasBreak(key) &&
                          !section.contains(']') && !key.contains('=') && !section.contains('\0') &&
                          !key.contains('\0') && k.front() != '[' && !hasBreak(value);
    FUZZ_CHECK(written.has_value() == writable, "a write refused or accepted wrongly");
    if (!written)
        return;

    const std::optional<QByteArray> read = ini::readValue(*written, section, key);
    FUZZ_CHECK(read.has_value(), "the value just written is not found");
    if (*read != value.left(ini::kMaxValueLength)) {
        std::fprintf(stderr, "wrote \"%s\", read \"%s\"\n", printable(value).constData(),
                     printable(*read).constData());
        FUZZ_CHECK(false, "reading after a write does not give back the value");
    }

    // Which lines changed: the segments that are not part of the common
    // beginning and end of the old and the new content.
    const QByteArrayList before = segments(content), after = segments(*written);
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const QByteArrayList removed = before.mid(head, before.size() - head - tail);
    const QByteArrayList added = after.mid(head, after.size() - head - tail);
    FUZZ_CHECK(removed.size() <= 1, "a write changed more than one existing line");
    FUZZ_CHECK(added.size() <= 3, "a write added more than a section and a key line");

    const bool quoted = value != trimmedBlanks(value) ||
                        (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                         value.back() == value.front());
    const QByteArray stored = quoted ? '"' + value + '"' : value;
    // The old last line, when it had no line ending, may get one before
    // the lines added behind it.
    const bool lastLineEnded = removed.size() == 1 && !removed[0].endsWith('\n') &&
                               !added.isEmpty() && added[0].startsWith(removed[0]) &&
                               added[0].endsWith('\n') &&
                               withoutEnding(added[0]) == withoutEnding(removed[0]);
    for (qsizetype i = lastLineEnded ? 1 : 0; i < added.size(); ++i) {
        const QByteArray& line = added[i];
        const QByteArray text = withoutEnding(line);
        if (text == '[' + s + ']')
            continue;
        const qsizetype eq = text.indexOf('=');
        FUZZ_CHECK(eq > 0, "a write added a line that is neither the section nor the key");
        FUZZ_CHECK(equalsNoCase(trimmedBlanks(text.first(eq)), k), "a key line for another key");
        FUZZ_CHECK(text.sliced(eq + 1) == stored, "the key line does not hold the stored value");
        if (removed.size() == 1 && !lastLineEnded) {
            // An existing key line replaced in place keeps its indentation
            // and its line ending.
            const QByteArray old = removed[0];
            FUZZ_CHECK(endingOf(old) == endingOf(line), "the key line lost its line ending");
            qsizetype indent = 0;
            while (indent < old.size() && isBlank(old[indent]))
                ++indent;
            FUZZ_CHECK(line.startsWith(old.first(indent)) && !isBlank(line.at(indent)),
                       "the key line lost its indentation");
        }
    }

    FUZZ_CHECK(ini::writeValue(*written, section, key, rawValue) == written,
               "writing the same value again changed the content");
}

void checkInteger(qint32 n, const QByteArray& anyText) {
    FUZZ_CHECK(ini::parseInteger(QByteArray::number(n)) == n, "decimal not read back");
    const QByteArray hex = QByteArray::number(quint32(n), 16);
    FUZZ_CHECK(ini::parseInteger(" $" + hex) == n, "$hex not read back");
    FUZZ_CHECK(ini::parseInteger("0X" + hex.toUpper()) == n, "0Xhex not read back");

    if (const auto parsed = ini::parseInteger(anyText)) {
        QByteArray t = anyText;
        while (!t.isEmpty() && isBlank(t.front()))
            t.remove(0, 1);
        if (t.startsWith('+') || t.startsWith('-'))
            t.remove(0, 1);
        bool hexForm = false;
        if (t.startsWith('$') || t.startsWith("0x") || t.startsWith("0X")) {
            t.remove(0, t.startsWith('$') ? 1 : 2);
            hexForm = true;
        }
        FUZZ_CHECK(!t.isEmpty(), "a number without digits");
        for (const char c : t)
            FUZZ_CHECK((c >= '0' && c <= '9') ||
                           (hexForm && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))),
                       "a number accepted with a byte that is no digit");
        if (!hexForm) {
            bool ok = false;
            const qlonglong full = anyText.trimmed().toLongLong(&ok);
            FUZZ_CHECK(!ok || full == *parsed, "a decimal number read as another");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(64);
    const std::string key = in.ConsumeRandomLengthString(64);
    const std::string value = in.ConsumeRandomLengthString(4096);
    const qint32 number = in.ConsumeIntegral<qint32>();
    const std::string content = in.ConsumeRemainingBytesAsString();

    const QByteArray c = QByteArray::fromStdString(content);
    const QByteArray s = QByteArray::fromStdString(section);
    const QByteArray k = QByteArray::fromStdString(key);
    const QByteArray v = QByteArray::fromStdString(value);

    (void)ini::readValue(c, s, k);
    checkWrite(c, s, k, v);

    checkInteger(number, v);
    return 0;
}
