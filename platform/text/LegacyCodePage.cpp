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
    // The character of each byte the code page leaves undefined; 0 for the
    // bytes the converter decodes.
    std::array<char16_t, 256> passThrough{};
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
    std::array<bool, 256> undefined{};
    std::vector<bool> taken(0x10000);
    for (int b = 0; b < 256; ++b) {
        QStringDecoder one(ascii.constData());
        const char byte = char(b);
        const QString c = one.decode(QByteArrayView(&byte, 1));
        if (c.size() != 1)
            throw CodePageError(refusal(name, QStringLiteral("it is not an 8-bit code page")));
        undefined[size_t(b)] = one.hasError();
        chars[size_t(b)] = c.front().unicode();
        if (!undefined[size_t(b)])
            taken[chars[size_t(b)]] = true;
    }
    // An undefined byte becomes the character of its own number, as Windows
    // does; where the code page already gives that character to another
    // byte (0xD7 of ISO-8859-8 is undefined, while its 0xAA is U+00D7), the
    // private-use character U+F700 plus the byte, which no code page gives.
    for (int b = 0; b < 256; ++b) {
        if (!undefined[size_t(b)])
            continue;
        const char16_t own = taken[size_t(b)] ? char16_t(0xF700 + b) : char16_t(b);
        data->passThrough[size_t(b)] = own;
        data->anyPassThrough = true;
        chars[size_t(b)] = own;
    }
    taken.assign(0x10000, false);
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
        if (d->passThrough[b] != 0)
            text[i] = QChar(d->passThrough[b]);
    }
    return text;
}

} // namespace rostavel::text
