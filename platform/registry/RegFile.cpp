#include "platform/registry/RegFile.h"

#include "platform/text/ByteText.h"
#include "platform/text/CodePage.h"

namespace rostavel::registry {
namespace {

constexpr QByteArrayView kHeader5 = "Windows Registry Editor Version 5.00";
constexpr QByteArrayView kHeader4 = "REGEDIT4";
constexpr int kHexBytesPerLine = 24;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A whole run of 1 to `maxDigits` hex digits.
std::optional<quint32> parseHexNumber(QByteArrayView s, int maxDigits) {
    if (s.isEmpty() || s.size() > maxDigits)
        return std::nullopt;
    quint32 n = 0;
    for (const char c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        n = n * 16 + quint32(d);
    }
    return n;
}

// Comma-separated hex pairs, blanks allowed around each; one trailing
// comma is allowed.
std::optional<QByteArray> parseHexBytes(QByteArrayView s) {
    QByteArray out;
    s = text::trimmedBlanks(s);
    if (s.isEmpty())
        return out;
    const QList<QByteArray> tokens = s.toByteArray().split(',');
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QByteArrayView token = text::trimmedBlanks(tokens[i]);
        if (token.isEmpty() && i + 1 == tokens.size() && i > 0)
            break; // trailing comma
        const auto byte = parseHexNumber(token, 2);
        if (!byte)
            return std::nullopt;
        out.append(char(*byte));
    }
    return out;
}

// A quoted string starting at s[0] == '"'; returns the unescaped text and
// the number of bytes consumed, or an error text.
struct Quoted {
    QByteArray text;
    qsizetype length = 0;
    QString error;
};

Quoted parseQuoted(QByteArrayView s) {
    Quoted q;
    for (qsizetype i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            q.length = i + 1;
            return q;
        }
        if (c == '\\') {
            if (i + 1 >= s.size())
                break;
            const char next = s[++i];
            if (next != '\\' && next != '"') {
                q.error = QStringLiteral("unknown escape \"\\%1\" (write \\\\ for a backslash)")
                              .arg(QLatin1Char(next));
                return q;
            }
            q.text.append(next);
            continue;
        }
        q.text.append(c);
    }
    q.error = QStringLiteral("missing closing quotation mark");
    return q;
}

QByteArray escapeQuoted(QByteArrayView s) {
    QByteArray out;
    out.reserve(s.size() + 2);
    out.append('"');
    for (const char c : s) {
        if (c == '\\' || c == '"')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

QByteArray utf16le(QStringView s) {
    QByteArray out;
    out.reserve(s.size() * 2);
    for (const QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// "hex(1):" data lines, wrapped as a Windows export wraps them.
QByteArrayList hexValueLines(const QByteArray& prefix, QByteArrayView bytes) {
    QByteArrayList lines;
    QByteArray line = prefix;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        line += QByteArray::number(uchar(bytes[i]), 16).rightJustified(2, '0');
        if (i + 1 < bytes.size()) {
            line += ',';
            if ((i + 1) % kHexBytesPerLine == 0) {
                lines << line + '\\';
                line = "  ";
            }
        }
    }
    lines << line;
    return lines;
}

class Parser {
public:
    explicit Parser(QByteArrayView bytes) : m_bytes(bytes) {}

    RegParseResult run() {
        RegDocument doc;
        QByteArray converted;
        QByteArrayView bytes = m_bytes;
        if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) {
            QString s(int((bytes.size() - 2) / 2), Qt::Uninitialized);
            for (qsizetype i = 0; i < s.size(); ++i)
                s[i] = QChar(char16_t(uchar(bytes[2 + 2 * i]) | (uchar(bytes[3 + 2 * i]) << 8)));
            converted = text::toCodePage(s);
            bytes = converted;
        }
        splitLines(bytes, doc);

        for (int i = 0; i < doc.lines.size(); ++i) {
            const QByteArrayView line = text::trimmedBlanks(doc.lines[i]);
            if (line.isEmpty() || line.front() == ';')
                continue;
            if (doc.format == RegDocument::Format::Empty) {
                if (line == kHeader5)
                    doc.format = RegDocument::Format::Version5;
                else if (line == kHeader4)
                    doc.format = RegDocument::Format::Regedit4;
                else
                    return fail(i, QStringLiteral("expected the header \"%1\" or \"%2\"")
                                       .arg(QLatin1StringView(kHeader5.data(), kHeader5.size()),
                                            QLatin1StringView(kHeader4.data(), kHeader4.size())));
                continue;
            }
            if (line.front() == '[') {
                if (line.back() != ']')
                    return fail(i, QStringLiteral("key line without closing \"]\""));
                if (line.size() > 1 && line[1] == '-')
                    return fail(i, QStringLiteral("a key file cannot delete a key"));
                if (doc.keyLine >= 0)
                    return fail(i, QStringLiteral("a second key; a key file holds one key (the "
                                                  "first is on line %1)")
                                       .arg(doc.keyLine + 1));
                doc.keyPath = line.sliced(1, line.size() - 2).toByteArray();
                doc.keyLine = i;
                continue;
            }
            if (line.front() != '"' && line.front() != '@')
                return fail(i, QStringLiteral("expected a value line (\"Name\"=... or @=...)"));
            if (doc.keyLine < 0)
                return fail(i, QStringLiteral("value before the key line"));
            int last = i;
            QString error;
            auto value = parseValue(doc, i, last, error);
            if (!value)
                return fail(i, error);
            if (doc.find(value->isDefault ? QByteArrayView("@") : QByteArrayView(value->name)))
                return fail(i, QStringLiteral("value \"%1\" appears twice")
                                   .arg(text::fromCodePage(value->name)));
            doc.values << *value;
            i = last;
        }
        RegParseResult result;
        result.document = std::move(doc);
        return result;
    }

private:
    static void splitLines(QByteArrayView bytes, RegDocument& doc) {
        const qsizetype firstLf = bytes.indexOf('\n');
        doc.eol = firstLf > 0 && bytes[firstLf - 1] == '\r' ? "\r\n" : "\n";
        doc.finalEol = bytes.isEmpty() || bytes.back() == '\n';
        qsizetype start = 0;
        while (start < bytes.size()) {
            qsizetype lf = bytes.indexOf('\n', start);
            const qsizetype end = lf < 0 ? bytes.size() : lf;
            QByteArrayView line = bytes.sliced(start, end - start);
            if (!line.isEmpty() && line.back() == '\r')
                line.chop(1);
            doc.lines << line.toByteArray();
            start = end + 1;
        }
    }

    static RegParseResult fail(int lineIndex, const QString& error) {
        RegParseResult r;
        r.errorLine = lineIndex + 1;
        r.error = error;
        return r;
    }

    // One value starting on line `first`; `last` becomes its last line.
    static std::optional<RegValue> parseValue(const RegDocument& doc, int first, int& last,
                                              QString& error) {
        RegValue v;
        v.firstLine = first;
        QByteArrayView line = text::trimmedBlanks(doc.lines[first]);
        qsizetype pos = 0;
        if (line.front() == '@') {
            v.isDefault = true;
            pos = 1;
        } else {
            const Quoted name = parseQuoted(line);
            if (!name.error.isEmpty()) {
                error = QStringLiteral("value name: ") + name.error;
                return std::nullopt;
            }
            v.name = name.text;
            pos = name.length;
        }
        QByteArrayView rest = text::trimmedBlanks(line.sliced(pos));
        if (rest.isEmpty() || rest.front() != '=') {
            error = QStringLiteral("expected \"=\" after the value name");
            return std::nullopt;
        }
        rest = text::trimmedBlanks(rest.sliced(1));
        if (!rest.isEmpty() && rest.front() == '"') {
            const Quoted data = parseQuoted(rest);
            if (!data.error.isEmpty()) {
                error = data.error;
                return std::nullopt;
            }
            if (!text::trimmedBlanks(rest.sliced(data.length)).isEmpty()) {
                error = QStringLiteral("text after the closing quotation mark");
                return std::nullopt;
            }
            v.type = REG_SZ;
            v.quoted = true;
            v.data = data.text;
            last = first;
            v.lastLine = last;
            return v;
        }
        const qsizetype colon = rest.indexOf(':');
        if (colon < 0) {
            error = rest == "-" ? QStringLiteral("a key file cannot delete a value")
                                : QStringLiteral("expected \"text\", dword:, hex: or hex(N):");
            return std::nullopt;
        }
        const QByteArray kind = rest.first(colon).toByteArray().toLower();
        QByteArrayView data = rest.sliced(colon + 1);
        if (kind == "dword") {
            const auto n = parseHexNumber(text::trimmedBlanks(data), 8);
            if (!n) {
                error = QStringLiteral("dword: needs 1 to 8 hex digits");
                return std::nullopt;
            }
            v.type = REG_DWORD;
            for (int b = 0; b < 4; ++b)
                v.data.append(char((*n >> (8 * b)) & 0xFF));
            last = first;
            v.lastLine = last;
            return v;
        }
        if (kind == "hex") {
            v.type = REG_BINARY;
        } else if (kind.startsWith("hex(") && kind.endsWith(')')) {
            const auto type = parseHexNumber(QByteArrayView(kind).sliced(4, kind.size() - 5), 8);
            if (!type) {
                error = QStringLiteral("hex(N): needs a hex type number");
                return std::nullopt;
            }
            v.type = *type;
        } else {
            error = QStringLiteral("unknown data type \"%1\"").arg(QString::fromLatin1(kind));
            return std::nullopt;
        }
        // Join continuation lines: hex data that ends in "\" goes on.
        QByteArray joined;
        last = first;
        for (;;) {
            QByteArrayView part = text::trimmedBlanks(data);
            if (part.isEmpty() || part.back() != '\\') {
                joined += part;
                break;
            }
            joined += part.first(part.size() - 1);
            if (++last >= doc.lines.size()) {
                error = QStringLiteral("hex data goes on past the end of the file");
                return std::nullopt;
            }
            data = doc.lines[last];
        }
        const auto bytes = parseHexBytes(joined);
        if (!bytes) {
            error = QStringLiteral("hex data must be comma-separated pairs of hex digits");
            return std::nullopt;
        }
        v.data = *bytes;
        v.lastLine = last;
        return v;
    }

    QByteArrayView m_bytes;
};

} // namespace

const RegValue* RegDocument::find(QByteArrayView name) const {
    const bool wantDefault = name.isEmpty() || name == "@";
    for (const RegValue& v : values) {
        if (wantDefault ? v.isDefault : (!v.isDefault && text::equalsNoCase(v.name, name)))
            return &v;
    }
    return nullptr;
}

RegParseResult parseRegFile(QByteArrayView bytes) {
    return Parser(bytes).run();
}

std::optional<QByteArray> valueText(const RegValue& value, RegDocument::Format format) {
    if (value.data.isEmpty())
        return QByteArray();
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
        return std::nullopt;
    QByteArray out;
    if (value.quoted || format == RegDocument::Format::Regedit4) {
        out = value.data;
    } else {
        QString s;
        for (qsizetype i = 0; i + 1 < value.data.size(); i += 2)
            s.append(QChar(char16_t(uchar(value.data[i]) | (uchar(value.data[i + 1]) << 8))));
        out = text::toCodePage(s);
    }
    const qsizetype nul = out.indexOf('\0');
    if (nul >= 0)
        out.truncate(nul);
    return out;
}

std::optional<QByteArray> withStringValue(const RegDocument& document, QByteArrayView name,
                                          QByteArrayView textValue, QByteArrayView keyPath) {
    if (name.contains('\n') || name.contains('\r'))
        return std::nullopt;
    RegDocument doc = document;
    const bool unicode = doc.format != RegDocument::Format::Regedit4;
    if (doc.format == RegDocument::Format::Empty) {
        // Blank and comment lines of an otherwise empty file stay below the header.
        doc.lines.prepend(QByteArray());
        doc.lines.prepend(QByteArray(kHeader5.data(), kHeader5.size()));
        doc.format = RegDocument::Format::Version5;
        doc.finalEol = true;
    }
    if (doc.keyLine < 0) {
        if (!doc.lines.isEmpty() && !doc.lines.back().isEmpty())
            doc.lines << QByteArray();
        doc.lines << '[' + keyPath.toByteArray() + ']';
        doc.keyLine = int(doc.lines.size() - 1);
    }

    const RegValue* existing = doc.find(name);
    QByteArray nameText = name == "@" || name.isEmpty()
                              ? QByteArray("@")
                              : escapeQuoted(existing ? QByteArrayView(existing->name) : name);
    QByteArrayList newLines;
    if (textValue.contains('\n') || textValue.contains('\r') || textValue.contains('\0')) {
        const QByteArray bytes = unicode ? utf16le(text::fromCodePage(textValue)) + QByteArray(2, 0)
                                         : textValue.toByteArray() + QByteArray(1, 0);
        newLines = hexValueLines(nameText + "=hex(1):", bytes);
    } else {
        newLines << nameText + '=' + escapeQuoted(textValue);
    }

    qsizetype at = 0;
    if (existing) {
        at = existing->firstLine;
        doc.lines.remove(at, existing->lastLine - existing->firstLine + 1);
    } else {
        at = (doc.values.isEmpty() ? doc.keyLine : doc.values.back().lastLine) + 1;
        if (at == doc.lines.size() && !doc.finalEol) {
            // The old last line gets its line ending back before the new one.
            doc.finalEol = true;
        }
    }
    for (qsizetype i = 0; i < newLines.size(); ++i)
        doc.lines.insert(at + i, newLines[i]);

    QByteArray out;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        out += doc.lines[i];
        if (i + 1 < doc.lines.size() || doc.finalEol)
            out += doc.eol;
    }
    return out;
}

} // namespace rostavel::registry
