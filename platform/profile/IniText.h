#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The rules of a profile (INI) file as pure functions over its bytes, for
// TIniFile and for the fuzzer that checks them.
//
// Lines: a line whose first non-blank character is "[" opens the section
// named up to "]" (blanks around the name dropped); a line holding "=" gives
// the key before it (blanks dropped) and the value after it; other lines are
// kept but mean nothing. Blanks are spaces and tabs. Section and key names
// are matched without regard to case (of the code page's letters); the
// first matching section and, in it, the first matching key count.
namespace rostavel::profile::ini {

// At most this many characters of a value are returned.
inline constexpr qsizetype kMaxValueLength = 2047;

// The value of `key` in `section`: blanks around it dropped, then one
// enclosing pair of single or double quotation marks dropped, then cut to
// kMaxValueLength. nullopt when the section or the key is missing; a key
// with nothing after "=" gives empty text.
std::optional<QByteArray> readValue(QByteArrayView content, QByteArrayView section,
                                    QByteArrayView key);

// The content with `key` in `section` set to `value`: the key's line
// replaced in place (keeping its spelling, its indentation and its line
// ending), or the key added after the last non-blank line of its section,
// or the section and key added at the end, or a new content of just these
// two lines. Line endings follow the content's first one (CR LF or LF);
// new content uses LF. Every other line stays byte for byte.
//
// The value is cut at its first byte 0 (a value is a C string). A value
// that the reading rules would change (blanks at either end, or enclosed in
// a pair of quotation marks) is written inside double quotes, so that
// reading gives back exactly what was written.
//
// nullopt when the request cannot be written faithfully: a line break in
// the section, key or value, "]" in the section, "=" in the key, or an empty
// section or key.
std::optional<QByteArray> writeValue(QByteArrayView content, QByteArrayView section,
                                     QByteArrayView key, QByteArrayView value);

// Text taken as a 32-bit integer: leading blanks, then an optional sign,
// then decimal digits, or hexadecimal digits after "$", "0x" or "0X", and
// nothing else. Decimal must fit in 32 bits signed; hexadecimal in 32 bits
// (so "$FFFFFFFF" is -1). nullopt for anything else.
std::optional<qint32> parseInteger(QByteArrayView text);

} // namespace rostavel::profile::ini
