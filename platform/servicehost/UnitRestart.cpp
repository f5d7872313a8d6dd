/*
 * Returns three constant pieces of systemd unit text that differ in where they belong: the restart
 * policy goes under [Service], the start limit and the start order under [Unit].
 */
#include "platform/servicehost/UnitRestart.h"

namespace rostavel::servicehost {

// Both 69 and 78 are non-zero and so count as failures for on-failure; only the
// RestartPreventExitStatus line tells them apart. An exit with status 0 is not restarted.
QString unitRestartPolicy() {
    // As the sandbox, written with its reasons, for whoever reads the unit.
    return QStringLiteral(
        R"(# A start that could not open the database (status 69: it is not up yet
# at boot, or it is down) and a crash are tried again after one poll
# interval, for as long as it takes; each attempt writes its one entry. A
# configuration mistake (status 78: no database server, an unusable key or
# setting) waits for the operator instead of failing every 15 s.
Restart=on-failure
RestartSec=15
RestartPreventExitStatus=78
)");
}

QString unitStartLimit() {
    return QStringLiteral(
        "# No start limit: the restarts (Restart= below) never give up for good.\n"
        "StartLimitIntervalSec=0\n");
}

// After= only orders units and starts none, so Wants= is needed to pull the network target in.
QString systemUnitOrder() {
    return QStringLiteral(
        R"(# Started once the network is up and after the database servers of this
# machine (an order on a unit that does not exist is ignored), so that at
# shutdown the service stops before them: a stop waits for the file being
# imported, which it can finish only while its database is still there.
Wants=network-online.target
After=network-online.target postgresql.service mssql-server.service
)");
}

} // namespace rostavel::servicehost
