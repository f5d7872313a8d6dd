#pragma once

#include <QString>

// How the registered service lives through boots and database outages: the
// unit lines (with their reasons as comments) that order it against the
// network and the database servers of the machine, and that have the
// manager start it again after a start that could not reach its database.
namespace rostavel::servicehost {

// The [Service] lines of the restart policy: a service that ended on a
// failure (the database could not be opened: 69; a crash) is started again
// after one poll interval; a configuration mistake (78, EX_CONFIG) is not.
// Both scopes.
QString unitRestartPolicy();

// The [Unit] line that lets the restarts go on for as long as the outage
// lasts: no start limit. Both scopes.
QString unitStartLimit();

// The [Unit] lines of the start order in system scope: after the network is
// up and after the machine's own database servers, where there are any, so
// that at shutdown the service stops before them. A user manager cannot
// order its units against the system's, so user scope has none.
QString systemUnitOrder();

} // namespace rostavel::servicehost
