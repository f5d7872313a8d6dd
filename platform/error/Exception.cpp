/*
 * Building an Exception records only raw return addresses; describeStack looks up their symbols
 * later, on request.
 */
#include "platform/error/Exception.h"

#include <QStringList>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace rostavel {

// m_message is declared before m_what, so it is already filled when its UTF-8 copy is made.
Exception::Exception(QString message)
    : m_message(std::move(message)), m_what(m_message.toStdString()), m_stack(captureStack()) {}

QString Exception::className() const {
    return exceptionClassName(*this);
}

std::vector<void*> captureStack(int maxFrames) {
    std::vector<void*> frames(static_cast<size_t>(maxFrames));
    const int n = ::backtrace(frames.data(), maxFrames);
    frames.resize(static_cast<size_t>(n > 0 ? n : 0));
    return frames;
}

QStringList describeStack(const std::vector<void*>& frames) {
    QStringList lines;
    if (frames.empty())
        return lines;
    // One free releases everything, since the strings lie in the same block as the pointer array;
    // if the block is null, addresses are printed in hex, 255 as 0xff.
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        ::backtrace_symbols(frames.data(), static_cast<int>(frames.size())), &std::free);
    for (size_t i = 0; i < frames.size(); ++i)
        lines << (symbols ? QString::fromLocal8Bit(symbols.get()[i])
                          : QStringLiteral("0x%1").arg(quintptr(frames[i]), 0, 16));
    return lines;
}

QString exceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
}

QString messageOf(const std::exception& e) {
    // Taken as the stored QString, because what() holds UTF-8 and the last line decodes by the
    // locale.
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace rostavel
