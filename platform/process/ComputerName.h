#pragma once

#include <QByteArray>

namespace rostavel::process {

// The local computer name (gethostname), or an empty text when the system
// cannot tell. Never fails.
QByteArray computerName();

} // namespace rostavel::process
