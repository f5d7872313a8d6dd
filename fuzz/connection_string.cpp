// Fuzz target: the connection-string parser and writer of the database
// access layer.
//
// The first input byte picks one of two checks on the rest:
//   - parse: any text either parses or fails with a DbError (nothing else is
//     thrown), and a parsed list written again attribute by attribute parses
//     to the same list;
//   - build: a list of names and values (FuzzedDataProvider strings; names
//     as a program writes them: not empty, no ";", no blanks at either end)
//     written with buildAttribute and joined with ";" parses back to exactly
//     that list, so that no value can end its attribute, start another one
//     or change a name, and value() finds the last one of each name.
#include "FuzzCheck.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/DbError.h"

#include <QStringList>
#include <fuzzer/FuzzedDataProvider.h>

using rostavel::db::ConnectionString;
using Attributes = std::vector<std::pair<QString, QString>>;

namespace {

void report(const QString& text, const Attributes& expected, const Attributes& got) {
    std::fprintf(stderr, "text: %s\n", qPrintable(text));
    for (const auto& [k, v] : expected)
        std::fprintf(stderr, "  expected [%s]=[%s]\n", qPrintable(k), qPrintable(v));
    for (const auto& [k, v] : got)
        std::fprintf(stderr, "  got      [%s]=[%s]\n", qPrintable(k), qPrintable(v));
}

QString build(const Attributes& attributes) {
    QStringList parts;
    for (const auto& [k, v] : attributes)
        parts << rostavel::db::buildAttribute(k, v);
    return parts.join(QLatin1Char(';'));
}

void checkRoundTrip(const Attributes& attributes) {
    const QString text = build(attributes);
    Attributes got;
    try {
        got = ConnectionString::parse(text).attributes();
    } catch (const rostavel::db::DbError& e) {
        report(text, attributes, {});
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "a written connection string does not parse");
    }
    if (got != attributes) {
        report(text, attributes, got);
        FUZZ_CHECK(false, "a written connection string parses to other attributes");
    }
    const ConnectionString parsed = ConnectionString::parse(text);
    for (const auto& [k, v] : attributes) {
        QString last;
        for (const auto& [k2, v2] : attributes)
            if (k2.compare(k, Qt::CaseInsensitive) == 0)
                last = v2;
        FUZZ_CHECK(parsed.contains(k) && parsed.value(k) == last,
                   "value() does not give the last value of a name");
    }
}

bool usableName(const QString& name) {
    return !name.isEmpty() && name == name.trimmed() && !name.contains(QLatin1Char(';'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool buildMode = data[0] & 1;
    if (!buildMode) {
        const QString text =
            QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        Attributes attributes;
        try {
            attributes = ConnectionString::parse(text).attributes();
        } catch (const rostavel::db::DbError&) {
            return 0; // malformed text: the one way parse may fail
        }
        for (const auto& [k, v] : attributes)
            FUZZ_CHECK(usableName(k), "a parsed name cannot be written again");
        checkRoundTrip(attributes);
        return 0;
    }

    FuzzedDataProvider in(data + 1, size - 1);
    static const char* const kNames[] = {"Provider", "Data Source", "Initial Catalog",
                                         "User ID",  "Password",    "DSN",
                                         "Driver",   "Server",      "Port"};
    Attributes attributes;
    while (in.remaining_bytes() > 0 && attributes.size() < 8) {
        QString name;
        if (in.ConsumeBool())
            name = QString::fromLatin1(kNames[in.ConsumeIntegralInRange<size_t>(0, 8)]);
        else
            name = QString::fromStdString(in.ConsumeRandomLengthString(16));
        const QString value = QString::fromStdString(in.ConsumeRandomLengthString(64));
        if (usableName(name))
            attributes.emplace_back(name, value);
    }
    checkRoundTrip(attributes);
    return 0;
}
