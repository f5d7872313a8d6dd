#include "platform/text/LegacyCodePage.h"

#include <QStringDecoder>

#include <array>
#include <vector>

namespace rostavel::text {

struct LegacyCodePage::Data {
    QString name;
    // Decoding is done on one thread at a time (the service's main thread);
    // the converter of an 8-bit code page keeps no state between calls.
    mutable QStringDecoder decoder;
    // Bytes the code page leaves undefined: they decode to U+00xx.
    std::array<bool, 256> passThrough{};
    bool anyPassThrough = false;
};

namespace {

const char* const kDefaultName = "windows-1252";

QString refusal(const QString& name, const QString& why) {
    return QStringLiteral("The code page \"%1\" cannot be used: %2.").arg(name, why);
}

} // namespace

LegacyCodePage::LegacyCodePage(std::shared_ptr<Data> d) : d(std::move(d)) {}

LegacyCodePage::LegacyCodePage() {
    static const LegacyCodePage windows1252 = named(QString::fromLatin1(kDefaultName));
    d = windows1252.d;
}

LegacyCodePage LegacyCodePage::named(const QString& name) {
    const QByteArray ascii = name.toLatin1();
    auto data = std::make_shared<Data>();
    data->decoder = QStringDecoder(ascii.constData());
    if (name.isEmpty() || !data->decoder.isValid())
        throw CodePageError(refusal(name, QStringLiteral("no such code page is known")));
    data->name = data->decoder.name() ? QString::fromLatin1(data->decoder.name()) : name;

    // Field separators and blanks are found in the bytes before decoding, so
    // the printable ASCII characters must be themselves.
    QByteArray printable;
    for (int b = 0x20; b < 0x7f; ++b)
        printable += char(b);
    if (QString(QStringDecoder(ascii.constData()).decode(printable)) != QLatin1String(printable))
        throw CodePageError(
            refusal(name, QStringLiteral("it does not keep the ASCII characters as they are")));

    // Each byte on its own, through a fresh converter: an 8-bit code page
    // gives exactly one character for each, at once; a converter that waits
    // for more bytes (UTF-8, Shift_JIS) gives none.
    std::array<char16_t, 256> chars{};
    for (int b = 0; b < 256; ++b) {
        QStringDecoder one(ascii.constData());
        const char byte = char(b);
        const QString c = one.decode(QByteArrayView(&byte, 1));
        if (c.size() != 1)
            throw CodePageError(refusal(name, QStringLiteral("it is not an 8-bit code page")));
        const bool undefined = one.hasError();
        data->passThrough[size_t(b)] = undefined;
        data->anyPassThrough = data->anyPassThrough || undefined;
        chars[size_t(b)] = undefined ? char16_t(b) : c.front().unicode();
    }
    std::vector<bool> taken(0x10000);
    for (const char16_t c : chars) {
        if (taken[c])
            throw CodePageError(refusal(
                name, QStringLiteral("it reads two different bytes as the same character")));
        taken[c] = true;
    }
    return LegacyCodePage(std::move(data));
}

const QString& LegacyCodePage::name() const {
    return d->name;
}

QString LegacyCodePage::decode(QByteArrayView bytes) const {
    QString text = d->decoder.decode(bytes);
    if (!d->anyPassThrough)
        return text;
    // One character per byte (checked when the code page was named), so the
    // character of byte i is text[i].
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (d->passThrough[b])
            text[i] = QChar(char16_t(b));
    }
    return text;
}

} // namespace rostavel::text
