/*
 * Supplies the fixed sandbox directives of a systemd unit as one constant text. Nothing is read or
 * computed, so each call returns the same lines, and what varies by installation is added
 * elsewhere. The text carries no section header, so it works only when placed inside [Service].
 */
#include "platform/servicehost/UnitHardening.h"

namespace rostavel::servicehost {

// The raw literal ends with a line break, so further unit lines can follow directly; a closing
// parenthesis followed by a double quote inside the text would end it early. The order of the two
// SystemCallFilter lines matters: the first starts an allow list and the ~ line takes groups out
// of it, while with ~ first systemd would start from a deny list and permit unlisted calls.
// UMask=0027 turns a requested mode 0666 into 0640.
QString systemUnitHardening() {
    // The text is written into the unit as it stands, so that whoever reads
    // the unit finds the reason for each choice beside it.
    return QStringLiteral(
        R"(# Sandbox. The service reads settings and files and writes to a database:
# it needs no privilege, no device, no kernel interface and no namespace.
NoNewPrivileges=yes
# Read leases (F_SETLEASE) tell that nobody still writes a waiting file. The
# kernel grants one to the file's owner or to a holder of CAP_LEASE, and the
# files in the import folder belong to whoever dropped them there; without
# the lease only the service's own processes could be seen writing, as a
# user's /proc shows no other user's open files. So CAP_LEASE, and nothing
# else, stays.
CapabilityBoundingSet=CAP_LEASE
AmbientCapabilities=CAP_LEASE
# "full", not "strict": the import folder and the embedded database may be
# anywhere the operator chooses, and an operator changes the folder from the
# window while the service runs, so no list of writable paths can be known
# here. /usr, /boot and /etc are read-only; the key store in /etc (which the
# WinAuth setting is written back to) is made writable below.
ProtectSystem=full
# ProtectHome stays off: an import folder or a database under /home is
# renamed in and written to, which neither "read-only" nor "tmpfs" allows.
# The service's own user reaches only the home folders whose owners gave it
# rights.
ProtectHome=no
# A private /tmp: an import folder in /tmp or /var/tmp is not shared with
# the service.
PrivateTmp=yes
PrivateDevices=yes
PrivateMounts=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
ProtectProc=invisible
ProcSubset=pid
# The database client's sockets (local and TCP) and the journal's.
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
RemoveIPC=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
SystemCallArchitectures=native
SystemCallFilter=@system-service
SystemCallFilter=~@privileged @resources
SystemCallErrorNumber=EPERM
# PrivateUsers stays off: in a user namespace the other users' files are
# owned by nobody, and CAP_LEASE holds only for files whose owner is mapped
# there. PrivateNetwork and IPAddressDeny stay off: the database may be on
# any host.
UMask=0027
)");
}

} // namespace rostavel::servicehost
