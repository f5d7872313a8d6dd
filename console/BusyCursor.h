#pragma once

#include <QApplication>

namespace rostavel::console {

// Shows the busy cursor over the whole program while it lives, and the
// default cursor again when it goes, whatever ends the scope.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace rostavel::console
