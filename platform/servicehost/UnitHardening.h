#pragma once

#include <QString>

namespace rostavel::servicehost {

// The sandbox of a service registered with the system manager: the
// [Service] lines (with their reasons as comments) that confine the service
// to what the import needs. The lines that depend on the installation
// (User=, the groups, the folders) are written by unitFileText; this is the
// fixed part. Never used in user scope, where most of these options would
// need user namespaces and the service runs as its user manager's own user.
QString systemUnitHardening();

} // namespace rostavel::servicehost
