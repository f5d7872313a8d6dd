#include "console/ErrorDisplay.h"

#include "console/Dialogs.h"
#include "platform/error/Exception.h"

#include <utility>

namespace rostavel::console {

void ErrorDisplay::handle(const std::function<void()>& handler) {
    ++m_depth;
    try {
        handler();
    } catch (...) {
        if (m_depth > 1 && !m_pending)
            m_pending = std::current_exception();
        else if (m_depth == 1)
            show(std::current_exception());
        // A second failure while one is already pending (depth > 1) is
        // dropped: the outer handler stops at the first one.
    }
    --m_depth;
    // An inner failure that no raising() took up still reaches the operator.
    if (m_depth == 0 && m_pending)
        show(std::exchange(m_pending, nullptr));
}

void ErrorDisplay::raising(const std::function<void()>& action) {
    m_pending = nullptr;
    action();
    if (m_pending)
        std::rethrow_exception(std::exchange(m_pending, nullptr));
}

QString ErrorDisplay::textFor(const std::exception& failure) {
    return messageOf(failure) + QLatin1Char('.');
}

void ErrorDisplay::show(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        showError(m_owner, textFor(e));
    }
    // Anything thrown that is not a std::exception is a programming fault;
    // it goes on and ends the program.
}

} // namespace rostavel::console
