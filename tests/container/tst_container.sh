#!/bin/bash
# The Debian package under a real system manager, as an administrator and
# an operator meet it: cpack builds the package, debootstrap makes a
# minimal Debian 12, systemd-nspawn boots it, dpkg installs the package
# (its dependencies come from the mirror through apt), and then: the key is
# provisioned, a SQLite database and an import folder are set up, an
# operator in the group rostavel starts the service with systemctl (polkit
# decides through the shipped rule), a dropped file is imported, the journal
# and systemctl status show it, the state and log folders, the database and
# the key are closed to other users, the service runs as its own user with
# the sandbox's exposure figure, a root-only folder and links are left
# alone, a database that every user may read gets a warning, a user outside
# the group is refused, the operator stops the service, and dpkg --purge
# leaves the system as it was.
#
# The container lives for one run: it is made afresh, shared by the steps,
# and removed at the end, pass or fail. Any failed step ends the test with
# "FAIL: <what>" and a non-zero status.
#
# Usage: tst_container.sh BUILD_DIR CPACK
set -euo pipefail

build=$1
cpack=$2
started=$(date +%s)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "== [$(($(date +%s) - started)) s] $*"
}

[ "$(id -u)" = 0 ] || fail "the container test needs root"
for tool in debootstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.txt)"
done
# The Debian mirror of this machine's apt sources (not the security one).
mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
         awk '{print $2}' | grep -v security | head -n1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

work=$(mktemp -d /var/tmp/rostavel-container.XXXXXX)
root="$work/root"
nspawn_pid=
cleanup() {
    local status=$?
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        [ -n "${ct_pid:-}" ] && nsenter -t "$ct_pid" -a systemctl poweroff >/dev/null 2>&1 || true
        for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
        kill "$nspawn_pid" 2>/dev/null || true
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    step "container removed; exit status $status"
}
trap cleanup EXIT

step "building the package"
(cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)

step "debootstrap bookworm from $mirror"
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,polkitd,libpam-systemd,pkexec \
    bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }

step "booting it"
systemd-nspawn -D "$root" --register=no --keep-unit -b --console=pipe >"$work/boot.log" 2>&1 &
nspawn_pid=$!
# The container's init is nspawn's child. nspawn first forks a helper that
# sets the container up and then ends, so the child is looked up again until
# it is the one that runs systemd: entering the short-lived helper would fail
# every call, and on a loaded machine it lives long enough to be caught.
container_init() {
    local pid
    for pid in $(cat "/proc/$nspawn_pid/task/$nspawn_pid/children" 2>/dev/null); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ] && { echo "$pid"; return 0; }
    done
    return 0
}
ct_pid=
for _ in $(seq 600); do
    ct_pid=$(container_init)
    [ -n "$ct_pid" ] && break
    sleep 0.1
done
[ -n "$ct_pid" ] || { tail -n 30 "$work/boot.log"; fail "the container did not start"; }
ct() { nsenter -t "$ct_pid" -a -- "$@"; }
# A loaded machine (the suites run side by side) can take well over a
# minute to boot the container; give it three.
state=
for _ in $(seq 360); do
    state=$(ct systemctl is-system-running 2>/dev/null || true)
    [ "$state" = running ] || [ "$state" = degraded ] && break
    sleep 0.5
done
[ "$state" = running ] || [ "$state" = degraded ] ||
    { tail -n 30 "$work/boot.log"; fail "the system manager is '$state'"; }

step "dependencies from the mirror, then dpkg -i"
# Each Depends entry without its version; of alternatives the first.
deps=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^$')
ct env DEBIAN_FRONTEND=noninteractive apt-get -qq update >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get update"; }
# shellcheck disable=SC2086 # one word per package
ct env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends \
    $deps sqlite3 >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "apt-get install"; }
ct useradd -m -s /bin/bash alice
ct useradd -m -s /bin/bash bob
# What the system holds before the package, to compare after the purge.
snapshot() {
    ct find / -xdev \( -path /proc -o -path /sys -o -path /run -o -path /tmp -o -path /var/tmp \
        -o -path /var/log/journal -o -path /var/cache -o -path /var/lib/dpkg -o -path /var/lib/apt \
        -o -path /var/lib/systemd -o -path /var/log \) -prune -o -print | sort
}
cp "$deb" "$root/root/rostavel.deb"
snapshot >"$work/before"
ct dpkg -i /root/rostavel.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
grep -q "registered the service Rostavel" "$work/dpkg.log" ||
    { cat "$work/dpkg.log"; fail "postinst did not register the service"; }
[ "$(ct systemctl is-enabled Rostavel.service)" = enabled ] || fail "Rostavel.service not enabled"
ct grep -qx "User=rostavel-svc" /etc/systemd/system/Rostavel.service || fail "no User= in the unit"
ct test -f /usr/share/polkit-1/rules.d/50-rostavel.rules || fail "no polkit rule where polkit reads"
echo "-- the unit as registered:"
ct cat /etc/systemd/system/Rostavel.service

step "key, database, import folder, operator"
printf 'unused\n' | ct /opt/rostavel/rostavel-provision-key --server /var/lib/rostavel/staff.db \
    --winauth >/dev/null || fail "provisioning the key"
key=/etc/rostavel/registry/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg
[ "$(ct stat -c '%U %a' "$key")" = "rostavel-svc 600" ] || fail "key file: $(ct stat -c '%U %a' "$key")"
# The README's commands: the database private to the service before the
# schema goes in.
ct install -d -o rostavel-svc -g rostavel-svc -m 0750 /var/lib/rostavel
ct install -o rostavel-svc -g rostavel-svc -m 0600 /dev/null /var/lib/rostavel/staff.db
ct sh -c 'sqlite3 /var/lib/rostavel/staff.db < /opt/rostavel/schema/sqlite.sql >/dev/null'

# The HR feed (here root) drops files; the service's group may rename them.
ct install -d -o root -g rostavel-svc -m 2770 /srv/import
ct install -d -o root -g root -m 0700 /srv/private
ct sh -c 'echo "7,,,,,,,,1" > /srv/private/secret.csv; echo "8,,,,,,,,1" > /srv/public.csv'
ct usermod -aG rostavel alice
set_folder() { # as the operator, through the link, as the window writes it
    ct runuser -u alice -- sh -c "printf '[Tavrella]\nPath=%s\nDisableEmp=0\n' '$1' > /opt/rostavel/paths.ini"
}
set_folder /srv/import
emp() { ct sqlite3 /var/lib/rostavel/staff.db "select group_concat(MyNo) from (select MyNo from Emp order by MyNo)"; }
emp_is() { [ "$(emp)" = "$1" ]; }
wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local until=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$until" ] || return 1
        sleep 1
    done
}

step "the operator starts the service; a dropped file is imported"
ct runuser -u alice -- systemctl start Rostavel || fail "alice could not start the service"
ct sh -c 'echo "1,B1,D1,1234,Ann,Smith,,,1" > /srv/import/staff.csv'
wait_for 45 emp_is 1 || fail "staff.csv was not imported (Emp: $(emp))"
ct sh -c 'ls /srv/import | grep -q "\.old$"' || fail "staff.csv was not renamed: $(ct ls /srv/import)"
wait_for 10 sh -c "nsenter -t $ct_pid -a journalctl -t RostavelService --no-pager | grep -q 'Imported staff.csv'" ||
    fail "no summary in journalctl -t RostavelService"
ct systemctl status Rostavel --no-pager | grep -q "Imported staff.csv" ||
    fail "systemctl status shows no summary: $(ct systemctl status Rostavel --no-pager)"

step "private by default: the modes after the start"
# systemd sets the folders' modes at every start (0755 without the unit's
# *DirectoryMode=); nothing the service keeps may be read by other users.
modes=$(ct stat -c '%n %U %a' /var/lib/rostavel /var/log/rostavel /var/lib/rostavel/staff.db "$key")
expected="/var/lib/rostavel rostavel-svc 750
/var/log/rostavel rostavel-svc 750
/var/lib/rostavel/staff.db rostavel-svc 600
$key rostavel-svc 600"
[ "$modes" = "$expected" ] || fail "modes after the start: $modes"
if ct journalctl -t RostavelService --no-pager | grep -q "can be read by every local user"; then
    fail "a warning about a readable file on a private installation"
fi

step "the service's user, capabilities and sandbox"
pid=$(ct systemctl show -p MainPID --value Rostavel)
svc_uid=$(ct id -u rostavel-svc)
[ "$(ct awk '/^Uid:/{print $2}' "/proc/$pid/status")" = "$svc_uid" ] || fail "the service does not run as rostavel-svc"
# CAP_LEASE (bit 28) and nothing else.
[ "$(ct awk '/^CapEff:/{print $2}' "/proc/$pid/status")" = 0000000010000000 ] ||
    fail "effective capabilities: $(ct grep Cap "/proc/$pid/status")"
exposure=$(ct systemd-analyze security Rostavel.service --no-pager | sed -n 's/.*Overall exposure level for Rostavel.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security Rostavel.service: $exposure"
# The figure the README quotes; tst_unitfile holds the same unit text to it.
[ "$exposure" = 1.6 ] || fail "exposure $exposure, not the 1.6 the README quotes"

step "links in the import folder are neither imported nor renamed"
ct ln -s /srv/private/secret.csv /srv/import/secret.csv
ct ln -s /srv/public.csv /srv/import/public.csv
ct sh -c 'echo "2,,,,,,,,1" > /srv/import/more.csv'
wait_for 45 emp_is 1,2 || fail "more.csv was not imported (Emp: $(emp))"
ct test -L /srv/import/secret.csv && ct test -L /srv/import/public.csv || fail "a link was renamed"
[ "$(emp)" = 1,2 ] || fail "a link's target was imported (Emp: $(emp))"
for link in secret.csv public.csv; do
    [ "$(ct journalctl -t RostavelService --no-pager | grep -c "$link in the import folder /srv/import is a symbolic link")" = 1 ] ||
        fail "no single entry names the link $link"
done

step "a root-only import folder: nothing touched; a readable database is named"
set_folder /srv/private
ct runuser -u alice -- systemctl stop Rostavel
# The restart also starts with a database that every local user may read.
ct chmod 0644 /var/lib/rostavel/staff.db
ct runuser -u alice -- systemctl start Rostavel
wait_for 30 sh -c "nsenter -t $ct_pid -a journalctl -t RostavelService --no-pager | grep -q 'The import folder /srv/private cannot be read'" ||
    fail "no entry says the root-only folder cannot be read"
[ "$(ct ls /srv/private)" = secret.csv ] || fail "the root-only folder changed: $(ct ls /srv/private)"
ct journalctl -t RostavelService -p warning --no-pager |
    grep -qF 'The database file /var/lib/rostavel/staff.db can be read by every local user (mode 0644), and it holds the staff records. Close it to other users with "chmod o-rwx /var/lib/rostavel/staff.db".' ||
    fail "no warning names the readable database: $(ct journalctl -t RostavelService --no-pager | tail -n 5)"
ct chmod 0600 /var/lib/rostavel/staff.db
[ "$(emp)" = 1,2 ] || fail "a root-only file was imported (Emp: $(emp))"

step "a user outside the group is refused; the operator stops"
if ct runuser -u bob -- systemctl stop Rostavel 2>"$work/bob.err"; then
    fail "bob, outside the group, stopped the service"
fi
[ "$(ct systemctl is-active Rostavel)" = active ] || fail "the service stopped for bob"
ct runuser -u alice -- systemctl stop Rostavel || fail "alice could not stop the service"
[ "$(ct systemctl is-active Rostavel || true)" = inactive ] || fail "the service did not stop"

step "dpkg --purge leaves nothing"
ct dpkg --purge rostavel >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
ct getent passwd rostavel-svc >/dev/null && fail "the user rostavel-svc is left"
ct getent group rostavel >/dev/null && fail "the group rostavel is left"
ct gpasswd -d alice rostavel >/dev/null 2>&1 || true
ct rm -rf /srv/import /srv/private /srv/public.csv
snapshot >"$work/after"
# Nothing new may be left (a folder the package shared, such as an empty
# /opt, may go with it).
left=$(comm -13 "$work/before" "$work/after")
[ -z "$left" ] || fail "the purge left behind: $left"
[ -z "$(ct ls /var/log | grep -i rostavel)" ] || fail "a log folder is left"
ct test ! -e /etc/systemd/system/Rostavel.service || fail "the unit is left"

step "passed in $(($(date +%s) - started)) s"
