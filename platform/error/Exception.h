#pragma once

#include <QString>
#include <exception>
#include <string>
#include <vector>

namespace rostavel {

// Root of the system's own failures. Every failure that the system expects
// and handles (a database error, a settings error, a file that cannot be
// read) is an Exception or one of its subclasses; anything else that is
// thrown is a programming fault and is treated as such.
//
// The message is the text an operator sees. It never holds a secret: code
// that builds a message from driver or system text removes secrets first.
// The stack at the point of construction is kept for the crash log.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

    // The class name shown in crash-log reports ("rostavel::db::DbError").
    QString className() const;

    // Return addresses captured when the exception was made, innermost first.
    const std::vector<void*>& stack() const noexcept { return m_stack; }

private:
    QString m_message;
    std::string m_what;
    std::vector<void*> m_stack;
};

// Captures up to maxFrames return addresses of the calling thread.
std::vector<void*> captureStack(int maxFrames = 100);

// Symbolised lines for a captured stack, one per frame.
QStringList describeStack(const std::vector<void*>& frames);

// The demangled dynamic type name of any exception object.
QString exceptionClassName(const std::exception& e);

// The text an operator sees for any exception: the message of the system's
// own, what() of anything else.
QString messageOf(const std::exception& e);

} // namespace rostavel
