#pragma once

#include <QString>

// The messages of the service program's registration (/install, /uninstall)
// and of its crash reporter outside a service run.
namespace rostavel {

enum class MessageKind { Information, Error };

// Shows `text` to whoever ran the program. Where a display is (DISPLAY or
// WAYLAND_DISPLAY set) and the window's package put its message-box program
// beside this one, that program is started with the kind, `title` and
// `text`, and not waited for: the box never holds the program up and never
// changes its exit status, and the service program links no GUI library.
// Otherwise, or when that program cannot be started, the text is one line
// on stdout (information) or stderr (error).
void showMessage(MessageKind kind, const QString& title, const QString& text);

} // namespace rostavel
