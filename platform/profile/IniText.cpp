/*
 * Reads and edits INI text held in memory, without touching a file. The content is cut into lines
 * that are views into it; reading and writing then search the same way, for the first section of
 * that name and the first matching key before the next section line, so a repeated section further
 * down is not searched. Writing returns a whole new text in which one line is changed or added and
 * the other bytes are kept. Number parsing stands apart and works on a value's text alone.
 */
#include "platform/profile/IniText.h"

#include "platform/text/ByteText.h"
#include "platform/text/CodePage.h"

#include <QList>

namespace rostavel::profile::ini {
namespace {

// One line of the file: where it starts and ends in the content, without and
// with its line ending.
struct Line {
    // Offsets count from the start of the content. In "a=1\r\nb=2" the first line has start 0, end
    // 3 and nextStart 5.
    qsizetype start = 0;
    qsizetype end = 0; // before the line ending
    qsizetype nextStart = 0;
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    // Both views point into the content given to splitLines, which must outlive the list;
    // writeValue also subtracts pointers on that ground.
    QByteArrayView name;  // section or key name, trimmed
    QByteArrayView value; // text after "=", untrimmed
};

QList<Line> splitLines(QByteArrayView content) {
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        Line l;
        l.start = start;
        const qsizetype lf = content.indexOf('\n', start);
        l.nextStart = lf < 0 ? content.size() : lf + 1;
        l.end = lf < 0 ? content.size() : lf;
        // The test against `start` keeps an empty line from looking at a byte before it.
        if (l.end > start && content[l.end - 1] == '\r')
            --l.end;
        const QByteArrayView text = text::trimmedBlanks(content.sliced(start, l.end - start));
        if (!text.isEmpty() && text.front() == '[') {
            l.kind = Line::Kind::Section;
            // Text after the "]" is ignored, and without a "]" the rest of the line is the name:
            // "[ Main ] x" gives "Main".
            qsizetype close = text.indexOf(']');
            if (close < 0)
                close = text.size();
            l.name = text::trimmedBlanks(text.sliced(1, close - 1));
        } else if (const qsizetype eq = text.indexOf('='); eq >= 0) {
            // Comment lines get no special treatment: ";a=b" is a key named ";a".
            l.kind = Line::Kind::Key;
            l.name = text::trimmedBlanks(text.first(eq));
            l.value = text.sliced(eq + 1);
        }
        lines << l;
        start = l.nextStart;
    }
    return lines;
}

// Index of the first section line matching `section`, or -1.
qsizetype findSection(const QList<Line>& lines, QByteArrayView section) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::Kind::Section && text::equalsNoCase(lines[i].name, section))
            return i;
    return -1;
}

QByteArrayView readRule(QByteArrayView raw) {
    QByteArrayView v = text::trimmedBlanks(raw);
    // Takes off one pair of like quotes at most; the size test keeps a lone quote from counting as
    // both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    return v;
}

bool hasLineBreak(QByteArrayView s) {
    return s.contains('\n') || s.contains('\r');
}

} // namespace

std::optional<QByteArray> readValue(QByteArrayView content, QByteArrayView section,
                                    QByteArrayView key) {
    const QList<Line> lines = splitLines(content);
    const qsizetype s = findSection(lines, text::trimmedBlanks(section));
    if (s < 0)
        return std::nullopt;
    key = text::trimmedBlanks(key);
    for (qsizetype i = s + 1; i < lines.size() && lines[i].kind != Line::Kind::Section; ++i)
        if (lines[i].kind == Line::Kind::Key && text::equalsNoCase(lines[i].name, key)) {
            const QByteArrayView v = readRule(lines[i].value);
            return v.first(qMin(v.size(), kMaxValueLength)).toByteArray();
        }
    return std::nullopt;
}

std::optional<QByteArray> writeValue(QByteArrayView content, QByteArrayView section,
                                     QByteArrayView key, QByteArrayView value) {
    const QByteArrayView sectionName = text::trimmedBlanks(section);
    const QByteArrayView keyName = text::trimmedBlanks(key);
    // Refuses names that splitLines would not read back as given: "]" ends a section name early,
    // "=" ends a key, and a key starting with "[" turns its line into a section.
    if (sectionName.isEmpty() || keyName.isEmpty() || hasLineBreak(section) || hasLineBreak(key) ||
        section.contains(']') || key.contains('=') || section.contains('\0') ||
        key.contains('\0') || keyName.front() == '[')
        return std::nullopt;
    // Cut before the line break test, so a break behind the NUL does not refuse the value.
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value = value.first(nul);
    if (hasLineBreak(value))
        return std::nullopt;
    QByteArray stored = value.toByteArray();
    // A value that reading would trim or unquote gets an outer pair of quotes for readRule to
    // remove instead: "a" with its quotes is stored as ""a"" and comes back with one pair.
    if (readRule(value) != value)
        stored = '"' + stored + '"';

    const qsizetype firstLf = content.indexOf('\n');
    // The first line's ending sets the style for added lines; a text without a line feed gets
    // "\n".
    const QByteArray eol = firstLf > 0 && content[firstLf - 1] == '\r' ? "\r\n" : "\n";
    const QList<Line> lines = splitLines(content);
    const qsizetype s = findSection(lines, sectionName);

    QByteArray out;
    if (s < 0) {
        out = content.toByteArray();
        // A lone CR at the very end is the first half of a line ending.
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += out.endsWith('\r') ? QByteArray("\n") : eol;
        out += '[' + sectionName.toByteArray() + ']' + eol + keyName.toByteArray() + '=' + stored +
               eol;
        return out;
    }
    // Starting at the section line puts the first key of an empty section right below its heading.
    qsizetype lastNonBlank = s;
    for (qsizetype i = s + 1; i < lines.size() && lines[i].kind != Line::Kind::Section; ++i) {
        const Line& l = lines[i];
        if (l.kind == Line::Kind::Key && text::equalsNoCase(l.name, keyName)) {
            // In place: indentation and key as spelled in the file, new value,
            // the line's own ending.
            const qsizetype nameEnd = l.name.data() + l.name.size() - content.data();
            // The cut comes right after the trimmed name, so blanks around "=" go: "  Key = 1" set
            // to 2 becomes "  Key=2".
            out = content.first(nameEnd).toByteArray();
            out += '=' + stored;
            out += content.sliced(l.end);
            return out;
        }
        // Blank lines at the section's end stay below the added key, still parting it from the
        // next section.
        if (!text::trimmedBlanks(content.sliced(l.start, l.end - l.start)).isEmpty())
            lastNonBlank = i;
    }
    const Line& after = lines[lastNonBlank];
    out = content.first(after.nextStart).toByteArray();
    // The file's last line had no line ending (a lone CR at the very end is
    // the first half of one), so the added key would join that line.
    if (after.nextStart == content.size() && !content.endsWith('\n'))
        out += content.endsWith('\r') ? QByteArray("\n") : eol;
    out += keyName.toByteArray() + '=' + stored + eol;
    out += content.sliced(after.nextStart);
    return out;
}

std::optional<qint32> parseInteger(QByteArrayView text) {
    qsizetype i = 0;
    while (i < text.size() && text::isBlank(text[i]))
        ++i;
    bool negative = false;
    // The sign comes before the base prefix: "-$10" is -16.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digit after it is no number, nor is empty text.
    if (i >= text.size())
        return std::nullopt;
    quint64 n = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        // Blanks are skipped only in front, so "12 " is refused.
        if (d < 0)
            return std::nullopt;
        n = n * quint64(base) + quint64(d);
        // Testing after every digit keeps `n` within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap however long the text is.
        if (n > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (base == 10) {
        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
        if (negative ? n > 0x80000000ull : n > 0x7FFFFFFFull)
            return std::nullopt;
        return negative ? qint32(-qint64(n)) : qint32(n);
    }
    // $FFFFFFFF gives -1, and -$FFFFFFFF gives 1. Negating in 64 bits avoids overflow for
    // $80000000, whose negative does not fit in 32.
    const auto bits = qint32(quint32(n)); // hexadecimal is a 32-bit pattern
    return negative ? qint32(-qint64(bits)) : bits;
}

} // namespace rostavel::profile::ini
