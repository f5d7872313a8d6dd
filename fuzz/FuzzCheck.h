#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace rostavel::fuzz {

// What the current input is, printed when a property fails (set by a
// target for the parts of its input that explain a failure).
inline std::function<void()> context;

} // namespace rostavel::fuzz

// FUZZ_CHECK(condition, what): a property of a parser that must hold for
// every input. When it does not, the target prints what failed and aborts,
// which libFuzzer reports as a crash and saves the input that caused it.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s) at %s:%d\n", what, #condition,          \
                         __FILE__, __LINE__);                                                      \
            if (rostavel::fuzz::context)                                                           \
                rostavel::fuzz::context();                                                         \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace rostavel::fuzz {

// Bytes as one printable line for a failure message (non-printable bytes
// as \xNN).
inline QByteArray printable(QByteArrayView bytes) {
    QByteArray out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127 && u != '\\')
            out += c;
        else
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return out;
}

} // namespace rostavel::fuzz
