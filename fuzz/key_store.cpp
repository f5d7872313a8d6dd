// Fuzz target: the key-store file reader and its writer.
//
// The input gives a value name and a text (FuzzedDataProvider strings) and
// then the file's bytes. Properties:
//   - parsing any bytes never fails other than by an error result, which
//     names a line of the file and says what is wrong;
//   - a parsed document is consistent: its values lie on its lines, after
//     the key line, in order, with names unique without regard to case;
//   - setting the text value and parsing the result again succeeds, gives
//     the text back (cut at its first byte 0), keeps every other value as it
//     was, and keeps every other line of the file byte for byte;
//   - setting the same value again changes nothing.
#include "FuzzCheck.h"
#include "platform/registry/RegFile.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

namespace reg = rostavel::registry;
using rostavel::fuzz::printable;

namespace {

constexpr QByteArrayView kKeyPath = "HKEY_LOCAL_MACHINE\\Software\\Brennark\\Paths";

void checkDocument(const reg::RegDocument& doc) {
    int previousLast = doc.keyLine;
    for (qsizetype i = 0; i < doc.values.size(); ++i) {
        const reg::RegValue& v = doc.values[i];
        FUZZ_CHECK(doc.keyLine >= 0, "a value without a key line");
        FUZZ_CHECK(v.firstLine > previousLast && v.firstLine <= v.lastLine &&
                       v.lastLine < doc.lines.size(),
                   "a value's lines are out of place");
        previousLast = v.lastLine;
        // "" and "@" are how a caller names the default value, so a value
        // written "@"="..." cannot be looked up by its name.
        if (v.isDefault || (v.name != "@" && !v.name.isEmpty()))
            FUZZ_CHECK(doc.find(v.isDefault ? QByteArrayView("@") : QByteArrayView(v.name)) == &v,
                       "value names are not unique");
        (void)reg::valueText(v, doc.format);
    }
}

bool sameValue(const reg::RegValue& a, const reg::RegValue& b) {
    return a.name == b.name && a.isDefault == b.isDefault && a.type == b.type && a.data == b.data &&
           a.quoted == b.quoted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const QByteArray name = QByteArray::fromStdString(in.ConsumeRandomLengthString(64));
    const QByteArray text = QByteArray::fromStdString(in.ConsumeRandomLengthString(512));
    const QByteArray bytes = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

    rostavel::fuzz::context = [&] {
        std::fprintf(stderr, "name \"%s\" text \"%s\"\nfile \"%s\"\n", printable(name).constData(),
                     printable(text).constData(), printable(bytes).constData());
    };
    const reg::RegParseResult parsed = reg::parseRegFile(bytes);
    if (!parsed.ok()) {
        FUZZ_CHECK(parsed.errorLine >= 1 && parsed.errorLine <= bytes.count('\n') + 1,
                   "an error names no line of the file");
        FUZZ_CHECK(!parsed.error.isEmpty(), "an error without a text");
        return 0;
    }
    const reg::RegDocument& doc = *parsed.document;
    checkDocument(doc);
    if (bytes.startsWith("\xFF\xFE"))
        return 0; // a UTF-16 file is written back as 8-bit text: no line keeps its bytes

    const std::optional<QByteArray> written = reg::withStringValue(doc, name, text, kKeyPath);
    const bool writable = !name.contains('\n') && !name.contains('\r');
    FUZZ_CHECK(written.has_value() == writable, "a write refused or accepted wrongly");
    if (!written)
        return 0;

    const reg::RegParseResult again = reg::parseRegFile(*written);
    if (!again.ok()) {
        std::fprintf(stderr, "line %d: %s\n%s\n", again.errorLine,
                     again.error.toLocal8Bit().constData(), printable(*written).constData());
        FUZZ_CHECK(false, "a written key file does not parse");
    }
    const reg::RegDocument& out = *again.document;
    checkDocument(out);

    const reg::RegValue* set = out.find(name);
    FUZZ_CHECK(set != nullptr, "the value just written is missing");
    const qsizetype nul = text.indexOf('\0');
    const QByteArray expected = nul < 0 ? text : text.first(nul);
    const std::optional<QByteArray> read = reg::valueText(*set, out.format);
    if (read != expected) {
        std::fprintf(stderr, "wrote \"%s\", read \"%s\"\n", printable(expected).constData(),
                     read ? printable(*read).constData() : "(no text)");
        FUZZ_CHECK(false, "reading after a write does not give back the text");
    }

    // Every other value as it was, and nothing else added or lost.
    const reg::RegValue* old = doc.find(name);
    FUZZ_CHECK(out.values.size() == doc.values.size() + (old ? 0 : 1),
               "a write added or lost values");
    for (const reg::RegValue& v : doc.values) {
        if (&v == old || (!v.isDefault && (v.name == "@" || v.name.isEmpty())))
            continue;
        const reg::RegValue* now =
            out.find(v.isDefault ? QByteArrayView("@") : QByteArrayView(v.name));
        FUZZ_CHECK(now && sameValue(*now, v), "a write changed another value");
    }

    // Every other line kept: the lines before the value's place and after it.
    if (doc.format != reg::RegDocument::Format::Empty && doc.keyLine >= 0) {
        const qsizetype at =
            old ? old->firstLine
                : (doc.values.isEmpty() ? doc.keyLine : doc.values.back().lastLine) + 1;
        const qsizetype afterOld = old ? old->lastLine + 1 : at;
        const qsizetype kept = doc.lines.size() - afterOld;
        FUZZ_CHECK(out.lines.first(at) == doc.lines.first(at), "a line before the value changed");
        FUZZ_CHECK(out.lines.size() >= at + kept && out.lines.last(kept) == doc.lines.last(kept),
                   "a line after the value changed");
        FUZZ_CHECK(out.eol == doc.eol || !bytes.contains('\n'), "the file's line ending changed");
    }

    // A line whose own text ends in CR (possible only for the last line of
    // a file without a final line break, or with CR CR LF endings) loses
    // that CR once a line ending follows it: a comment or blank line, as a
    // value line cannot end in CR. Apart from that, a second write of the
    // same value changes nothing.
    const bool lineEndsInCr = std::any_of(doc.lines.begin(), doc.lines.end(),
                                          [](const QByteArray& l) { return l.endsWith('\r'); });
    const std::optional<QByteArray> twice = reg::withStringValue(out, name, text, kKeyPath);
    FUZZ_CHECK(lineEndsInCr || twice == written, "writing the same value again changed the file");
    return 0;
}
