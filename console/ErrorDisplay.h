#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace rostavel::console {

// The window's default error display. Every event handler runs through
// handle(): a failure that escapes the handler is shown in the error box
// (console/Dialogs.h) as its message with a full stop added, and the window
// stays open and usable.
//
// A handler may set a control whose change raises another handler (the
// loading of the window does). A failure in that inner handler must leave
// the outer one at once, as if the setting had failed; it is never thrown
// through Qt's signal machinery, though. The inner handle() keeps the
// failure, and raising() around the setting throws it again in the outer
// handler, which then shows it.
class ErrorDisplay {
public:
    explicit ErrorDisplay(QWidget* owner) : m_owner(owner) {}

    void handle(const std::function<void()>& handler);

    // Runs `action` (inside a handler) and throws again the first failure
    // that escaped a handler it raised.
    void raising(const std::function<void()>& action);

    // The text the error box shows for a failure: its message and a full stop.
    static QString textFor(const std::exception& failure);

private:
    void show(const std::exception_ptr& failure);

    QWidget* m_owner;
    int m_depth = 0;
    std::exception_ptr m_pending;
};

} // namespace rostavel::console
