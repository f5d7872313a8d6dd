#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// The password offset: the provisioning contract between whatever writes
// PASSWORD (rostavel-provision-key, or the software that provisions the key
// elsewhere) and the service's DeCrypt. PASSWORD holds each byte of the
// clear password plus this offset, modulo 256; DeCrypt subtracts it.
//
// Default 127 (0x7F). With it, every printable ASCII character (0x20..0x7E)
// is stored as a byte from 0xA0 to 0xFD, never as a blank, a quotation
// mark, a line break or a byte 0, so an ASCII password survives both the
// key store and a hand-written [Paths] PASSWORD line of paths.ini. The one
// byte that would be stored as 0 (and so cut the text) is 0x81, which the
// code page leaves undefined.
//
// A build may choose another value (-DROSTAVEL_PASSWORD_OFFSET=n); every
// program that writes or reads PASSWORD for one installation must be built
// with the same value. This is obfuscation, not encryption: the key file is
// mode 0600 because the offset protects nothing on its own.
#ifndef ROSTAVEL_PASSWORD_OFFSET
#define ROSTAVEL_PASSWORD_OFFSET 127
#endif

namespace rostavel {

inline constexpr std::uint8_t kPasswordOffset = ROSTAVEL_PASSWORD_OFFSET;
static_assert(ROSTAVEL_PASSWORD_OFFSET >= 0 && ROSTAVEL_PASSWORD_OFFSET <= 255,
              "the password offset is one byte");

// The stored form of a clear password: each byte plus the offset, modulo 256.
inline QByteArray obfuscatePassword(QByteArrayView clear) {
    QByteArray out(clear.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < clear.size(); ++i)
        out[i] = char(std::uint8_t(std::uint8_t(clear[i]) + kPasswordOffset));
    return out;
}

} // namespace rostavel
