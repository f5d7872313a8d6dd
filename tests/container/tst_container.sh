#!/bin/bash
# The Debian packages under a real system manager, as an administrator and
# an operator meet them: cpack builds rostavel (the service) and
# rostavel-console (the window), debootstrap makes a minimal Debian 12,
# systemd-nspawn boots it, and first the service's package is installed
# alone with apt from the mirror: what it pulls is reported beside what
# today's single package (2.0.2) would pull, and neither the packages it
# pulls nor the installed daemon's libraries (ldd) may hold anything that
# draws (X, GL, Qt Gui). It is purged again, its dependencies stay, and
# then each scenario below runs in turn on the same container:
#
# - sqlite: README.md's SQLite set-up commands as written; an operator in
#   the group rostavel starts the service with systemctl (polkit decides
#   through the shipped rule), a dropped file is imported, the journal and
#   systemctl status show it, the state and log folders, the database and
#   the key are closed to other users, the service runs as its own user
#   with the sandbox's exposure figure, a root-only folder and links are
#   left alone, a database that every user may read gets a warning, a user
#   outside the group is refused, and the operator stops the service.
# - purge: dpkg --purge leaves the system as it was before the package,
#   but for the service's state folder (the SQLite database) and the
#   service user, which it keeps and names; once the administrator removed
#   those with the commands it names, nothing is left.
# - upgrade: today's single package (built once from its commit and kept
#   in the build folder), set up with the README's SQLite commands, is
#   upgraded to the pair with apt: paths.ini, the key and the registration
#   survive; the installed window, run offscreen as the operator, starts
#   the service with its Start button and a dropped file is imported; and
#   /install on a display hands its message to the window package's box.
# - postgresql: the package again, README.md's PostgreSQL set-up commands
#   as written (PostgreSQL 15 and its ODBC driver from the mirror, the
#   login, the database, the schema, the data source, the key), and a file
#   imported through the data source. It leaves the service running on
#   PostgreSQL, for scenarios that follow.
# - unattended: the unit's start order and restart policy under the real
#   system manager: a start with the database down fails and says why, and
#   the service comes up by itself once the database is back (one error
#   entry per attempt); a start without a key fails with 78 and is not
#   restarted; a boot with PostgreSQL 8 s late ends with the service running
#   and importing; a shutdown in the middle of a file stops the service
#   before PostgreSQL and loses no row.
#
# The README's commands are taken from README.md itself, from the fenced
# blocks marked "<!-- container: NAME -->", so that the two cannot drift
# apart. A scenario is a function scenario_NAME; ROSTAVEL_CONTAINER_SCENARIOS
# (names, in order) runs some of them, for working on one.
#
# The container lives for one run: it is made afresh, shared by the
# scenarios, and removed at the end, pass or fail. Any failed step ends the
# test with "FAIL: <what>" and a non-zero status.
#
# Usage: tst_container.sh BUILD_DIR CPACK WINDOW_DRIVER
set -euo pipefail

build=$1
cpack=$2
window_driver=$3
started=$(date +%s)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
readme=$source_dir/README.md
# shellcheck source=tests/container/lib.sh
. "$here/lib.sh"

[ "$(id -u)" = 0 ] || fail "the container test needs root"
for tool in debootstrap systemd-nspawn nsenter git; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.txt)"
done
# The Debian mirror of this machine's apt sources (not the security one).
mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
         awk '{print $2}' | grep -v security | head -n1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

work=$(mktemp -d /var/tmp/rostavel-container.XXXXXX)
root="$work/root"
cleanup() {
    local status=$?
    container_stop
    rm -rf "$work"
    step "container removed; exit status $status"
}
trap cleanup EXIT

key=/etc/rostavel/registry/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg

# What the system holds, to compare after the purge: every path but the
# folders that any run of the system changes.
snapshot() {
    ct find / -xdev \( -path /proc -o -path /sys -o -path /run -o -path /tmp -o -path /var/tmp \
        -o -path /var/log/journal -o -path /var/cache -o -path /var/lib/dpkg -o -path /var/lib/apt \
        -o -path /var/lib/systemd -o -path /var/log \) -prune -o -print | LC_ALL=C sort
}

# Installs the service's package alone with dpkg (its dependencies are
# there already), as on a server, and checks what the installation did.
install_package() {
    ct dpkg -i /root/rostavel.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    grep -q "registered the service Rostavel" "$work/dpkg.log" ||
        { cat "$work/dpkg.log"; fail "postinst did not register the service"; }
    [ "$(ct systemctl is-enabled Rostavel.service)" = enabled ] || fail "Rostavel.service not enabled"
    ct grep -qx "User=rostavel-svc" /etc/systemd/system/Rostavel.service || fail "no User= in the unit"
    ct test -f /usr/share/polkit-1/rules.d/50-rostavel.rules || fail "no polkit rule where polkit reads"
}

set_folder() { # as the operator, through the link, as the window writes it
    ct runuser -u alice -- sh -c "printf '[Tavrella]\nPath=%s\nDisableEmp=0\n' '$1' > /opt/rostavel/paths.ini"
}
emp_is() { [ "$(emp_sqlite)" = "$1" ]; }
pg_emp_is() { [ "$(emp_pg)" = "$1" ]; }

scenario_sqlite() {
    step "sqlite: dpkg -i"
    install_package
    echo "-- the unit as registered:"
    ct cat /etc/systemd/system/Rostavel.service

    step "sqlite: the README's set-up commands"
    # The database private to the service before the schema goes in, the
    # sqlite3 tool from the mirror, the key with --winauth and no password.
    run_readme_block sqlite-setup
    [ "$(ct stat -c '%U %a' "$key")" = "rostavel-svc 600" ] || fail "key file: $(ct stat -c '%U %a' "$key")"
    ct grep -qx '"PASSWORD"=""' "$key" || fail "a password in the key of --winauth: $(ct cat "$key")"
    ct grep -qx '"WinAuth"="1"' "$key" || fail "no WinAuth 1 in the key: $(ct cat "$key")"

    # The HR feed (here root) drops files; the service's group may rename them.
    ct install -d -o root -g rostavel-svc -m 2770 /srv/import
    ct install -d -o root -g root -m 0700 /srv/private
    ct sh -c 'echo "7,,,,,,,,1" > /srv/private/secret.csv; echo "8,,,,,,,,1" > /srv/public.csv'
    ct usermod -aG rostavel alice
    set_folder /srv/import

    step "sqlite: the operator starts the service; a dropped file is imported"
    ct runuser -u alice -- systemctl start Rostavel || fail "alice could not start the service"
    local mark
    mark=$(journal_mark)
    ct sh -c 'echo "1,B1,D1,1234,Ann,Smith,,,1" > /srv/import/staff.csv'
    wait_file staff.csv "$mark"
    emp_is 1 || fail "staff.csv was not imported (Emp: $(emp_sqlite))$(service_report)"
    ct sh -c 'ls /srv/import | grep -q "\.old$"' || fail "staff.csv was not renamed: $(ct ls /srv/import)"
    wait_service status_says "Imported staff.csv"

    step "sqlite: private by default: the modes after the start"
    # systemd sets the folders' modes at every start (0755 without the unit's
    # *DirectoryMode=); nothing the service keeps may be read by other users.
    local modes expected
    modes=$(ct stat -c '%n %U %a' /var/lib/rostavel /var/log/rostavel /var/lib/rostavel/staff.db "$key")
    expected="/var/lib/rostavel rostavel-svc 750
/var/log/rostavel rostavel-svc 750
/var/lib/rostavel/staff.db rostavel-svc 600
$key rostavel-svc 600"
    [ "$modes" = "$expected" ] || fail "modes after the start: $modes"
    # The warnings are written at the start, before the first poll, and
    # journald takes the service's entries in the order it sent them: with
    # the summary in, any warning would be too.
    if journal_has "can be read by every local user"; then
        fail "a warning about a readable file on a private installation"
    fi

    step "sqlite: the service's user, capabilities and sandbox"
    local pid svc_uid exposure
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

    step "sqlite: links in the import folder are neither imported nor renamed"
    ct ln -s /srv/private/secret.csv /srv/import/secret.csv
    ct ln -s /srv/public.csv /srv/import/public.csv
    ct sh -c 'echo "2,,,,,,,,1" > /srv/import/more.csv'
    # The poll that takes more.csv lists the links too (they came first) and
    # names them before it imports; its summary is sent after those entries,
    # so once it is in the journal, they are.
    wait_file more.csv "$mark"
    emp_is 1,2 || fail "more.csv was not imported (Emp: $(emp_sqlite))$(service_report)"
    ct test -L /srv/import/secret.csv && ct test -L /srv/import/public.csv || fail "a link was renamed"
    [ "$(emp_sqlite)" = 1,2 ] || fail "a link's target was imported (Emp: $(emp_sqlite))"
    local link
    for link in secret.csv public.csv; do
        [ "$(journal | grep -c "$link in the import folder /srv/import is a symbolic link")" = 1 ] ||
            fail "no single entry names the link $link"
    done

    step "sqlite: a root-only import folder: nothing touched; a readable database is named"
    set_folder /srv/private
    ct runuser -u alice -- systemctl stop Rostavel
    # The restart also starts with a database that every local user may read.
    ct chmod 0644 /var/lib/rostavel/staff.db
    ct runuser -u alice -- systemctl start Rostavel
    # The poll's entry proves the poll happened; the warning about the
    # database was sent at the start, before it.
    wait_service journal_has "The import folder /srv/private cannot be read"
    [ "$(ct ls /srv/private)" = secret.csv ] || fail "the root-only folder changed: $(ct ls /srv/private)"
    journal -p warning |
        grep -qF 'The database file /var/lib/rostavel/staff.db can be read by every local user (mode 0644), and it holds the staff records. Close it to other users with "chmod o-rwx /var/lib/rostavel/staff.db".' ||
        fail "no warning names the readable database: $(journal | tail -n 5)"
    ct chmod 0600 /var/lib/rostavel/staff.db
    [ "$(emp_sqlite)" = 1,2 ] || fail "a root-only file was imported (Emp: $(emp_sqlite))"

    step "sqlite: a user outside the group is refused; the operator stops"
    if ct runuser -u bob -- systemctl stop Rostavel 2>"$work/bob.err"; then
        fail "bob, outside the group, stopped the service"
    fi
    [ "$(ct systemctl is-active Rostavel)" = active ] || fail "the service stopped for bob"
    ct runuser -u alice -- systemctl stop Rostavel || fail "alice could not stop the service"
    [ "$(ct systemctl is-active Rostavel || true)" = inactive ] || fail "the service did not stop"
}

# The lines purge writes about what it keeps.
kept_state="rostavel: kept /var/lib/rostavel, the service's state folder (with the database, where it is kept there); remove it with: rm -r /var/lib/rostavel"
kept_user="rostavel: kept the service user rostavel-svc: the files it owns (a database, the reports in the import folder) would otherwise belong to a bare number; once none is needed, remove it with: userdel rostavel-svc"

scenario_purge() {
    step "purge: dpkg --purge keeps the database and the service user, and says so"
    ct dpkg --purge rostavel >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
    cat "$work/purge.log"
    grep -qxF "$kept_state" "$work/purge.log" || fail "purge does not say it kept /var/lib/rostavel"
    grep -qxF "$kept_user" "$work/purge.log" || fail "purge does not say it kept rostavel-svc"
    ct getent passwd rostavel-svc >/dev/null || fail "the user rostavel-svc was removed"
    [ "$(ct stat -c '%U' /var/lib/rostavel/staff.db)" = rostavel-svc ] || fail "the database is gone"
    emp_is 1,2 || fail "the database lost its rows (Emp: $(emp_sqlite))"
    ct getent group rostavel >/dev/null && fail "the group rostavel is left"
    ct gpasswd -d alice rostavel >/dev/null 2>&1 || true
    ct rm -rf /srv/import /srv/private /srv/public.csv
    snapshot >"$work/after"
    # Nothing new may be left but the state folder (a folder the package
    # shared, such as an empty /opt, may go with it).
    local left
    left=$(LC_ALL=C comm -13 "$work/before" "$work/after" | grep -v '^/var/lib/rostavel\(/\|$\)' || true)
    [ -z "$left" ] || fail "the purge left behind: $left"
    [ -z "$(ct ls /var/log | grep -i rostavel)" ] || fail "a log folder is left"
    ct test ! -e /etc/systemd/system/Rostavel.service || fail "the unit is left"

    step "purge: the administrator removes what purge kept, with the commands it named"
    ct rm -r /var/lib/rostavel
    ct userdel rostavel-svc
    snapshot >"$work/after"
    left=$(LC_ALL=C comm -13 "$work/before" "$work/after")
    [ -z "$left" ] || fail "left behind: $left"
}

# Today's single package (2.0.2, the last before the service and the window
# had packages of their own), built once from its commit in a folder of the
# build tree and kept there: only its programs are built. Sets baseline_deb.
baseline_commit=92b211957dd8d6149466172362a12ca5d2146d77
baseline_deb=
# A checkout without that commit (a shallow one) cannot build it: then the
# figures beside today's package and the upgrade scenario are left out, and
# the test says so.
baseline_package() {
    local dir="$build/container-baseline-${baseline_commit:0:12}" cmake
    cmake=$(dirname "$cpack")/cmake
    if [ ! -e "$dir/made" ] && ! git -C "$source_dir" cat-file -e "$baseline_commit^{commit}" 2>/dev/null; then
        echo "NOTE: this checkout lacks commit $baseline_commit (a shallow clone?): today's 2.0.2" \
            "package cannot be built, so its figures and the upgrade scenario are left out"
        return 0
    fi
    if [ ! -e "$dir/made" ]; then
        step "building today's single package from $baseline_commit (once)"
        rm -rf "$dir"
        mkdir -p "$dir/src"
        git -C "$source_dir" archive "$baseline_commit" | tar -x -C "$dir/src" ||
            fail "git archive $baseline_commit (the upgrade needs the repository's history)"
        {
            "$cmake" -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON &&
                "$cmake" --build "$dir/build" --target RostavelService RostavelConsole rostavel-provision-key &&
                (cd "$dir/build" && "$cpack" -G DEB -B "$dir/out")
        } >"$work/baseline.log" 2>&1 || { tail -n 30 "$work/baseline.log"; fail "today's package did not build"; }
        touch "$dir/made"
    fi
    baseline_deb=$(ls "$dir"/out/rostavel_2.0.2_*.deb)
}

# The process id of the running rostavel-message-box (its name as the
# kernel keeps it, cut to 15 characters), or nothing.
box_pid() {
    ct sh -c 'for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = rostavel-messag ] && echo "${p#/proc/}"; done; true'
}

# The bytes, owner and mode of a file, to compare across the upgrade.
fingerprint() {
    ct sh -c 'stat -c "%U:%G %a" "$1" && sha256sum < "$1"' - "$1"
}

# Whether polkit lets a process of alice start UNIT, as the window asks it
# to: pkcheck's status (0 yes, 1 or 2 no, 127 no answer). Asked by root (only
# root may pass the unit and the verb) about a process that tells its number
# only once it runs as alice, and lives until the answer is in.
polkit_answer() { # polkit_answer UNIT
    local answer=0
    ct bash -c 'coproc subject { exec setpriv --reuid=alice --regid=alice --init-groups sh -c "echo \$\$; exec cat"; }
        read -r pid <&"${subject[0]}" || exit 127
        answer=0
        pkcheck --action-id org.freedesktop.systemd1.manage-units --process "$pid" \
            --detail unit "$1" --detail verb start >/dev/null 2>&1 || answer=$?
        kill "$pid"
        exit "$answer"' - "$1" || answer=$?
    echo "$answer"
}

# polkit reads its rules again when its rules folders change, in its own
# time. A rule of the test's own, put beside the package's once the upgrade
# is done (whole, by a rename), is in force only when polkit has read the
# folder since then, the upgrade's rule with it: from that moment on its
# answer for Rostavel is the upgrade's. A polkit that gives no answer at
# all ends the test at once.
polkit_has_read_rules() {
    local marker=/usr/share/polkit-1/rules.d/00-rostavel-test-marker.rules answer
    ct sh -c "cat > /root/marker.rules && mv /root/marker.rules $marker" <<'EOF'
polkit.addRule(function (action, subject) {
    if (action.id == "org.freedesktop.systemd1.manage-units" &&
        action.lookup("unit") == "rostavel-test-marker.service")
        return polkit.Result.YES;
});
EOF
    marker_in_force() {
        answer=$(polkit_answer rostavel-test-marker.service)
        [ "$answer" -lt 3 ] || fail "pkcheck got no answer from polkit ($answer)$(ct journalctl --no-pager -n 20)"
        [ "$answer" = 0 ]
    }
    wait_for marker_in_force
    ct rm "$marker"
}

scenario_upgrade() {
    if [ -z "$baseline_deb" ]; then
        step "upgrade: left out, today's package could not be built (see the note above)"
        return 0
    fi
    step "upgrade: today's single package, set up with the README's SQLite commands"
    if ct dpkg-query -W -f='${Status}' rostavel 2>/dev/null | grep -q ' installed$'; then
        ct dpkg --purge rostavel-console rostavel >>"$work/upgrade.log" 2>&1
    fi
    cp "$baseline_deb" "$root/root/rostavel-2.0.2.deb"
    ct_apt install /root/rostavel-2.0.2.deb >>"$work/upgrade.log" 2>&1 ||
        { tail -n 30 "$work/upgrade.log"; fail "apt-get install of today's package"; }
    echo "today's RostavelService: $(ct ldd /opt/rostavel/RostavelService | wc -l) lines of ldd"
    run_readme_block sqlite-setup
    ct usermod -aG rostavel alice
    ct install -d -o root -g rostavel-svc -m 2770 /srv/import
    set_folder /srv/import
    local unit=/etc/systemd/system/Rostavel.service f
    for f in /opt/rostavel/settings/paths.ini "$key" "$unit"; do
        fingerprint "$f" >"$work/before.$(basename "$f")"
    done

    step "upgrade: to rostavel and rostavel-console with apt"
    ct_apt install /root/rostavel.deb /root/rostavel-console.deb >>"$work/upgrade.log" 2>&1 ||
        { tail -n 30 "$work/upgrade.log"; fail "the upgrade to the pair"; }
    local package
    for package in rostavel rostavel-console; do
        [ "$(ct dpkg-query -W -f='${Version} ${Status}' "$package")" = "2.1.0 install ok installed" ] ||
            fail "$package: $(ct dpkg-query -W -f='${Version} ${Status}' "$package")"
    done
    for f in /opt/rostavel/settings/paths.ini "$key" "$unit"; do
        [ "$(fingerprint "$f")" = "$(cat "$work/before.$(basename "$f")")" ] ||
            fail "$f changed in the upgrade: $(fingerprint "$f")"
    done
    ct test -L /opt/rostavel/paths.ini || fail "paths.ini is no longer a link"
    [ "$(ct systemctl is-enabled Rostavel.service)" = enabled ] || fail "the service is no longer enabled"
    [ "$(ct dpkg -S /opt/rostavel/RostavelConsole)" = "rostavel-console: /opt/rostavel/RostavelConsole" ] ||
        fail "the window is not rostavel-console's: $(ct dpkg -S /opt/rostavel/RostavelConsole)"

    step "upgrade: the installed window, offscreen, starts the service with its Start button"
    # polkit reloads its rules when the upgrade replaces the package's rule:
    # the window's press waits until polkit has read the upgrade's rule.
    polkit_has_read_rules
    [ "$(polkit_answer Rostavel.service)" = 0 ] ||
        fail "polkit does not let alice start Rostavel$(ct journalctl --no-pager -n 20)"
    ct sh -c 'cat > /tmp/rostavel-window-driver.so' <"$window_driver"
    ct chmod 0644 /tmp/rostavel-window-driver.so
    ct runuser -u alice -- env QT_QPA_PLATFORM=offscreen LD_PRELOAD=/tmp/rostavel-window-driver.so \
        /opt/rostavel/RostavelConsole >"$work/window.log" 2>&1 ||
        { cat "$work/window.log"; fail "the window did not run"; }
    cat "$work/window.log"
    grep -qxF "box: Service  Rostavel Started Succesfully" "$work/window.log" ||
        fail "the window did not say the service started$(service_report; ct journalctl --no-pager -n 40)"
    grep -qxF "after: start 0, stop 1" "$work/window.log" || fail "the window's buttons did not swap"
    service_state_is "active/running" || fail "the service is $(service_state)"
    local mark
    mark=$(journal_mark)
    ct sh -c 'echo "1,B1,D1,1234,Ann,Smith,,,1" > /srv/import/staff.csv'
    wait_file staff.csv "$mark"
    emp_is 1 || fail "staff.csv was not imported (Emp: $(emp_sqlite))$(service_report)"
    ct rm -f /tmp/rostavel-window-driver.so

    step "upgrade: /install on a display hands its message to rostavel-message-box"
    # Registered already, so the registration fails: the error box, status 1.
    local status=0 box=
    ct env DISPLAY=:0 QT_QPA_PLATFORM=offscreen /opt/rostavel/RostavelService /install \
        >"$work/install.log" 2>&1 || status=$?
    [ "$status" = 1 ] || fail "/install ended with $status"
    [ ! -s "$work/install.log" ] || fail "/install printed: $(cat "$work/install.log")"
    # Nothing printed: the box was started, and a start returns only once
    # the new program runs (or could not), so it is there now.
    box=$(box_pid)
    [ -n "$box" ] || fail "no rostavel-message-box runs"
    ct cat "/proc/$box/cmdline" | tr '\0' '\n' >"$work/box.args"
    cat "$work/box.args"
    [ "$(sed -n 2,3p "$work/box.args")" = "$(printf 'error\nError')" ] &&
        sed -n 4p "$work/box.args" | grep -qF 'Service "Rostavel" failed to install with error: "' ||
        fail "the box was not given the failure"
    ct sh -c "kill $box"
    ct rm /root/rostavel-2.0.2.deb
    ct systemctl stop Rostavel
}

scenario_postgresql() {
    step "postgresql: dpkg -i"
    ct test -e /opt/rostavel/RostavelService || install_package

    step "postgresql: the README's set-up commands"
    # The container shares the machine's network (apt reaches the mirror
    # through it), so its server listens on the machine's 127.0.0.1:5432,
    # which the README's data source names: that port must be free here.
    if (exec 3<>/dev/tcp/127.0.0.1/5432) 2>/dev/null; then
        fail "something on this machine listens on 127.0.0.1:5432, where the container's PostgreSQL goes"
    fi
    # PostgreSQL 15 and its ODBC driver from the mirror, the login with a
    # password no command line shows, the database, the schema, the data
    # source; then the key, its password read from the file.
    run_readme_block postgresql-setup
    run_readme_block server-provision
    ct grep -qix '"SERVER"="staffdb"' "$key" || fail "the key names no staffdb: $(ct cat "$key")"
    ct grep -qx '"WinAuth"="0"' "$key" || fail "no WinAuth 0 in the key"

    step "postgresql: a file imported through the data source"
    ct install -d -o root -g rostavel-svc -m 2770 /srv/import
    ct sh -c "printf '[Tavrella]\nPath=/srv/import\nDisableEmp=0\n' > /opt/rostavel/settings/paths.ini"
    ct systemctl start Rostavel || fail "the service did not start: $(service_report)"
    local mark
    mark=$(journal_mark)
    ct sh -c 'printf "1,B1,D1,1234,Ann,Smith,,,1\n2,B2,D1,N,Bo,Berg,,,1\n" > /srv/import/staff.csv'
    wait_file staff.csv "$mark"
    pg_emp_is 1,2 || fail "staff.csv was not imported into PostgreSQL (Emp: $(emp_pg))$(service_report)"
    wait_service status_says "2 employees inserted"
    if ct journalctl --no-pager | grep -qF -- "$(ct cat /root/importer.pw)"; then
        fail "the password is in the journal"
    fi
}

pg_count() { # the rows of Emp on PostgreSQL
    ct runuser -u postgres -- psql -X -A -t -d staff -c "select count(*) from Emp"
}
pg_count_is() { [ "$(pg_count)" = "$1" ]; }
# A file of N employees numbered from FIRST, written under another name and
# renamed, as the README tells producers.
drop_file() { # drop_file NAME FIRST COUNT
    ct sh -c "seq $2 $(($2 + $3 - 1)) | sed 's/\$/,B,D1,N,F,L,,,1/' > /srv/import/.incoming && mv /srv/import/.incoming /srv/import/$1"
}
restarts() { ct systemctl show -p NRestarts --value Rostavel; }

scenario_unattended() {
    step "unattended: the unit's order and restart policy"
    local after wants
    after=$(ct systemctl show -p After --value Rostavel)
    wants=$(ct systemctl show -p Wants --value Rostavel)
    for unit in network-online.target postgresql.service mssql-server.service; do
        [[ " $after " == *" $unit "* ]] || fail "Rostavel is not ordered after $unit: After=$after"
    done
    [[ " $wants " == *" network-online.target "* ]] || fail "Rostavel does not want network-online.target: Wants=$wants"
    [ "$(ct systemctl show -p Restart --value Rostavel)" = on-failure ] || fail "Restart is not on-failure"
    [ "$(ct systemctl show -p RestartUSec --value Rostavel)" = 15s ] || fail "RestartSec is not 15 s"
    [ "$(ct systemctl show -p StartLimitIntervalUSec --value Rostavel)" = 0 ] || fail "a start limit gives up"
    ct systemctl show -p RestartPreventExitStatus --value Rostavel | grep -qw 78 ||
        fail "status 78 is restarted"

    step "unattended: a start with the database down fails, says why, and comes up by itself"
    ct systemctl stop Rostavel postgresql
    local mark show
    mark=$(journal_mark)
    if ct systemctl start Rostavel 2>"$work/start.err"; then
        fail "systemctl start returned success with the database down"
    fi
    # The failed start leaves a restart due (activating/auto-restart), and
    # the status says why: both read together, at that moment or, on a
    # machine so slow that the next attempt is already under way, at the
    # moment that attempt fails in turn.
    restart_due() {
        show=$(unit_show Rostavel ActiveState SubState StatusText Job)
        case "$(prop ActiveState "$show")/$(prop SubState "$show")" in
            activating/auto-restart) return 0 ;;
            active/*) fail "Rostavel runs with the database down" ;;
        esac
        ! stopped_for_good "$show" ||
            fail "after a failed start: $(prop ActiveState "$show")/$(prop SubState "$show"), no restart due"
        return 1
    }
    wait_for restart_due
    [ "$(prop StatusText "$show")" = "Stopped: the database could not be opened" ] ||
        fail "the status does not say why: $(prop StatusText "$show")"
    # Two more attempts, then the database returns.
    restarted_twice() {
        show=$(unit_show Rostavel ActiveState SubState NRestarts Job)
        [ "$(prop NRestarts "$show")" -ge 2 ] 2>/dev/null && return 0
        [ "$(prop ActiveState "$show")" != active ] || fail "Rostavel runs with the database down"
        ! stopped_for_good "$show" || fail "no restarts: $(service_report)"
        return 1
    }
    wait_for restarted_twice
    ct systemctl start postgresql
    wait_state "active/running"
    local attempts entries
    attempts=$(restarts) # the first start and each restart but the last, which came up
    local before
    before=$(pg_count)
    drop_file back.csv 1000 10
    wait_file back.csv "$mark"
    pg_count_is $((before + 10)) || fail "no import after the database returned$(service_report)"
    # Each attempt sent its entry before it ended, over the socket that later
    # carried back.csv's summary: with the summary in, all of them are.
    entries=$(errors_in "$(journal_after "$mark")" | grep -c . || true)
    echo "attempts that failed: $attempts; error entries: $entries"
    [ "$entries" = "$attempts" ] || fail "$attempts failed attempts gave $entries error entries: $(journal_after "$mark")"

    step "unattended: a start without a key fails at once with 78 and is not restarted"
    ct systemctl stop Rostavel
    ct mv "$key" /root/Paths.reg.kept
    if ct systemctl start Rostavel 2>/dev/null; then
        fail "systemctl start returned success without a key"
    fi
    # systemd decides on a restart as the process ends: a unit to be started
    # again enters auto-restart, with the next start's timer set; one that
    # is not enters failed, and only a new request starts it again. Failed,
    # with no job queued, right after the failed start is the proof that no
    # restart comes, however long one waits.
    show=$(unit_show Rostavel ActiveState SubState Job ExecMainStatus NRestarts)
    [ "$(prop ActiveState "$show")/$(prop SubState "$show")" = failed/failed ] && [ -z "$(prop Job "$show")" ] ||
        fail "without a key: $(prop ActiveState "$show")/$(prop SubState "$show") (job: $(prop Job "$show"))"
    [ "$(prop ExecMainStatus "$show")" = 78 ] || fail "the status is not 78"
    [ "$(prop NRestarts "$show")" = 0 ] || fail "a configuration error was restarted"
    ct mv /root/Paths.reg.kept "$key"
    ct systemctl start Rostavel || fail "the service did not start again: $(service_report)"

    step "unattended: a boot with the database late"
    # The journal kept across boots, to read the shutdown's order after it.
    ct mkdir -p /var/log/journal
    ct systemd-tmpfiles --create --prefix /var/log/journal
    ct journalctl --flush
    ct mkdir -p /etc/systemd/system/postgresql@15-main.service.d
    ct sh -c 'printf "[Service]\nExecStartPre=/bin/sleep 8\n" > /etc/systemd/system/postgresql@15-main.service.d/late.conf'
    container_poweroff
    container_boot
    wait_state "active/running"
    [ "$(restarts)" = 0 ] || fail "the service was restarted at boot: the order did not hold"
    before=$(pg_count)
    mark=$(journal_mark)
    drop_file late.csv 2000 10
    wait_file late.csv "$mark"
    pg_count_is $((before + 10)) || fail "no import after a late database$(service_report)"
    ct rm -r /etc/systemd/system/postgresql@15-main.service.d
    ct systemctl daemon-reload

    step "unattended: a reboot during a file loses nothing"
    # The shutdown lands in the middle of the file whatever the machine's
    # speed: a trigger of the test's own makes the insert of line 101's
    # employee write to a pipe, and the root process that holds it open stops
    # the service there (SIGSTOP), inside the file's one transaction (whole-
    # file import, the default). systemd sends SIGCONT with the shutdown's
    # SIGTERM, so the service goes on from there as it would have. /run is
    # emptied at the boot, and the pipe the trigger writes to with it.
    ct install -d -o postgres -g postgres -m 0700 /run/rostavel-test
    ct runuser -u postgres -- mkfifo /run/rostavel-test/at-line
    ct runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -d staff <<'SQL'
create function rostavel_test_hold() returns trigger language plpgsql security definer as $$
begin
    execute 'copy (select 1) to program '
        || quote_literal('f=/run/rostavel-test/at-line; if [ -p $f ]; then cat > $f; else cat > /dev/null; fi');
    return new;
end $$;
create trigger rostavel_test_hold before insert on emp for each row
    when (new.myno = '100100') execute function rostavel_test_hold();
SQL
    # The holder opens the pipe for reading and writing, so that the
    # trigger's write never waits for it, and says so before the file goes in.
    mkfifo "$work/holder"
    ct sh -c 'exec 3<>/run/rostavel-test/at-line && echo ready && head -c 1 <&3 >/dev/null &&
        systemctl kill -s SIGSTOP Rostavel' >"$work/holder" &
    local holder=$! ready=
    read -r ready <"$work/holder" || true
    [ "$ready" = ready ] || fail "the process that holds the service did not start"
    holder_done() { ! running "$holder"; }
    before=$(pg_count)
    mark=$(journal_mark)
    drop_file long.csv 100000 20000
    wait_service holder_done
    wait "$holder" || fail "the service was not stopped at line 101 of long.csv"
    local held
    held=$(pg_count)
    # Held inside the transaction, nobody sees any of the file yet.
    echo "-- the service is held inside long.csv with $((held - before)) of 20000 lines seen"
    [ "$held" -eq "$before" ] ||
        fail "long.csv was seen half-applied while the service was held in it ($((held - before)) lines in)"
    container_poweroff
    container_boot
    wait_state "active/running"
    # Finished at the shutdown, or given back and imported again now.
    wait_file long.csv "$mark"
    pg_count_is $((before + 20000)) || fail "rows lost across the reboot: $(pg_count) of $((before + 20000))$(service_report)"
    ct runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -d staff \
        -c "drop trigger rostavel_test_hold on emp" -c "drop function rostavel_test_hold()"
    local order
    order=$(ct journalctl -b -1 --no-pager -o cat | grep -E "^Stopped .*(Rostavel|PostgreSQL Cluster 15-main)" || true)
    echo "-- the shutdown's order: $order"
    [[ "$(echo "$order" | head -n1)" == *Rostavel* ]] && [[ "$order" == *"PostgreSQL Cluster"* ]] ||
        fail "PostgreSQL stopped before Rostavel at the shutdown: $order"
    if ct journalctl -b -1 -t RostavelService --no-pager | grep -q "Imported long.csv"; then
        echo "-- long.csv was finished during the shutdown"
    elif journal_has "Imported long.csv"; then
        echo "-- long.csv was given back at the shutdown and imported after the boot"
    else
        fail "long.csv has no summary"
    fi
}

step "building the packages"
(cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/rostavel_*.deb)
console_deb=$(ls "$work"/out/rostavel-console_*.deb)
# Today's package, for the figures beside the new one's and the upgrade.
baseline_package

step "debootstrap bookworm from $mirror"
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,polkitd,libpam-systemd,pkexec \
    bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }

step "booting it"
container_boot

# What a package pulls onto this system when apt installs it alone, as apt
# reckons it before asking: "N packages (the package too), M MB".
apt_reckons() { # apt_reckons [APT OPTION...] DEB
    local out count size
    out=$(ct DEBIAN_FRONTEND=noninteractive apt-get --assume-no install "$@" 2>&1 || true)
    count=$(sed -n 's/.* \([0-9]*\) newly installed.*/\1/p' <<<"$out")
    size=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used.*/\1/p' <<<"$out")
    [ -n "$count" ] && [ -n "$size" ] || { echo "$out"; fail "apt did not reckon $*"; }
    echo "$count packages, $size"
}
installed_count() { ct dpkg-query -W -f='${Status}\n' | grep -c ' installed$'; }
# The container's files in MB (its tree shares the machine's file system,
# whose own figures other programs change).
disk_used() { du -sxm "$root" | cut -f1; }

step "rostavel alone with apt from the mirror, beside today's single package"
ct_apt update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update"; }
cp "$deb" "$root/root/rostavel.deb"
cp "$console_deb" "$root/root/rostavel-console.deb"
if [ -n "$baseline_deb" ]; then
    cp "$baseline_deb" "$root/root/rostavel-2.0.2.deb"
    # (Assigned first: a failed reckoning then ends the test.)
    pulls=$(apt_reckons /root/rostavel-2.0.2.deb)
    pulls_bare=$(apt_reckons --no-install-recommends /root/rostavel-2.0.2.deb)
    echo "today's rostavel 2.0.2 would pull $pulls ($pulls_bare without recommends)"
    ct rm /root/rostavel-2.0.2.deb
fi
pulls=$(apt_reckons /root/rostavel.deb)
pulls_bare=$(apt_reckons --no-install-recommends /root/rostavel.deb)
echo "rostavel 2.1.0 would pull $pulls ($pulls_bare without recommends)"
ct apt-get clean
count_before=$(installed_count)
used_before=$(disk_used)
ct_apt install /root/rostavel.deb >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "apt-get install ./rostavel.deb"; }
ct apt-get clean
echo "rostavel 2.1.0 installed alone: $(($(installed_count) - count_before)) packages (the package too)," \
     "$(($(disk_used) - used_before)) MB more in the container's files"
drawing=$(ct dpkg-query -W -f='${Package} ${Status}\n' libqt6gui6 libqt6widgets6 libx11-6 libxcb1 \
    libgl1 libegl1 libglx0 libopengl0 libgtk-3-0 2>/dev/null | grep ' installed$' || true)
[ -z "$drawing" ] || fail "the service's package pulled what draws: $drawing"
ct ldd /opt/rostavel/RostavelService >"$work/ldd.txt"
echo "RostavelService 2.1.0: $(wc -l <"$work/ldd.txt") lines of ldd"
if grep -E 'libX11|libxcb|libGL|libEGL|libOpenGL|libQt6Gui|libQt6Widgets' "$work/ldd.txt"; then
    fail "the installed daemon links a GUI library"
fi
# Back to the system without the package (its dependencies stay), as
# purge and the commands it names leave it.
ct dpkg --purge rostavel >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "dpkg --purge"; }
ct userdel rostavel-svc

# sqlite3 too, which the README's SQLite commands install: what they add to
# the system is then there before the package, and the purge check holds
# the package alone to the system as it was.
ct_apt install --no-install-recommends sqlite3 >>"$work/apt.log" 2>&1 ||
    { tail -n 30 "$work/apt.log"; fail "apt-get install sqlite3"; }
ct useradd -m -s /bin/bash alice
ct useradd -m -s /bin/bash bob
snapshot >"$work/before"

for scenario in ${ROSTAVEL_CONTAINER_SCENARIOS:-sqlite purge upgrade postgresql unattended}; do
    declare -F "scenario_$scenario" >/dev/null || fail "no scenario '$scenario'"
    "scenario_$scenario"
done

step "passed in $(($(date +%s) - started)) s"
