# shellcheck shell=bash
# Helpers of the container test (sourced by tst_container.sh): the booted
# container, commands in it, waits, the service's state, the Emp rows of
# either database, and the README's marked set-up blocks.
#
# The caller sets: work (a folder of the host for logs), root (the
# container's tree), readme (README.md of the source tree) and started
# (the test's start, date +%s).

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "== [$(($(date +%s) - started)) s] $*"
}

# --- the container ------------------------------------------------------

nspawn_pid=
ct_pid=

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

# True while process PID runs; one that has ended but is not yet reaped
# (a zombie) does not.
running() {
    local state
    state=$(sed -n 's/.*) \([A-Za-z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# True while the container runs: nspawn and the container's system manager.
# Once either has ended, every command in the container fails for good.
container_up() {
    [ -n "$nspawn_pid" ] && running "$nspawn_pid" && [ -n "$ct_pid" ] && running "$ct_pid"
}

# Boots the tree under systemd-nspawn and waits until its system manager
# is up (running or degraded), however long a loaded machine takes. An
# nspawn that has ended, or a manager that has settled in a state it does
# not leave for "running" (maintenance, stopping), ends the test at once.
# Called again after container_poweroff, it is a reboot: the tree, and so
# everything installed in it, stays.
container_boot() {
    systemd-nspawn -D "$root" --register=no --keep-unit -b --console=pipe >>"$work/boot.log" 2>&1 &
    nspawn_pid=$!
    ct_pid=
    until ct_pid=$(container_init); [ -n "$ct_pid" ]; do
        running "$nspawn_pid" || { tail -n 30 "$work/boot.log"; fail "the container did not start"; }
        sleep 0.1
    done
    local state
    while :; do
        state=$(ct systemctl is-system-running 2>/dev/null || true)
        case $state in
            running | degraded) return 0 ;;
            maintenance | stopping) break ;;
        esac
        container_up || break
        sleep 0.5
    done
    tail -n 30 "$work/boot.log"
    fail "the system manager is '$state'$(container_up || echo ", and the container has ended")"
}

# Powers the container off and waits until it is off: its units stop as at
# a shutdown, each in the order its unit gives and within its own stop
# time-out, so the manager ends, and nspawn with it, however long that
# takes. What the shutdown did is then in the container's journal.
container_poweroff() {
    ct systemctl poweroff || fail "systemctl poweroff was refused"
    wait "$nspawn_pid" || true
    nspawn_pid=
    ct_pid=
}

# Cleaning up, not a verdict (the test's own shutdowns are
# container_poweroff): powers the container off, and ends nspawn when it is
# still there after 5 s. Nothing to do when it is not up.
container_stop() {
    [ -n "$nspawn_pid" ] && running "$nspawn_pid" || return 0
    [ -n "$ct_pid" ] && ct systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq 50); do running "$nspawn_pid" || break; sleep 0.1; done
    kill "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
    nspawn_pid=
    ct_pid=
}

# Runs a command in the container as root, with the environment of a root
# login there (not the test's: no ODBCSYSINI, no session bus of the host).
ct() {
    nsenter -t "$ct_pid" -a -- env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 "$@"
}

# apt-get in the container, without questions.
ct_apt() {
    ct DEBIAN_FRONTEND=noninteractive apt-get -qq -y "$@"
}

# --- waiting ------------------------------------------------------------
#
# A wait ends on what it waits for, however long a loaded machine takes;
# only ctest's limit for the test catches a hang. Where what is waited for
# can no longer come (the container has ended, the service has stopped for
# good), the wait ends the test at once.

wait_for() { # wait_for COMMAND...: until the command succeeds
    until "$@"; do
        container_up || fail "the container ended while waiting for: $*"
        sleep 1
    done
}

# Properties of a unit as NAME=VALUE lines, read in one request to its
# manager, so that they describe one moment.
unit_show() { # unit_show UNIT PROPERTY...
    local unit=$1 args=() p
    shift
    for p in "$@"; do args+=(-p "$p"); done
    ct systemctl show "${args[@]}" "$unit"
}
prop() { # prop NAME SHOW_OUTPUT: the value of one property
    sed -n "s/^$1=//p" <<<"$2"
}
# True when the properties (with ActiveState and Job) show a unit that has
# stopped for good: inactive or failed, and no start, stop or restart
# queued. A restart to come shows as activating/auto-restart.
stopped_for_good() { # stopped_for_good SHOW_OUTPUT
    case $(prop ActiveState "$1") in inactive | failed) [ -z "$(prop Job "$1")" ] ;; *) false ;; esac
}

# The unit's state as ActiveState/SubState, e.g. "active/running",
# "failed/failed", "activating/auto-restart".
service_state() {
    local show
    show=$(unit_show "${1:-Rostavel}" ActiveState SubState)
    echo "$(prop ActiveState "$show")/$(prop SubState "$show")"
}
service_state_is() { # service_state_is PATTERN [UNIT]: a shell pattern, "active/*"
    # shellcheck disable=SC2053 # the pattern is meant to match
    [[ "$(service_state "${2:-Rostavel}")" == $1 ]]
}
# Until the unit's state matches PATTERN. A unit that has stopped for good
# in another state never will: that ends the test at once.
wait_state() { # wait_state PATTERN [UNIT]
    local unit=${2:-Rostavel} show state
    while :; do
        show=$(unit_show "$unit" ActiveState SubState Job || true)
        state="$(prop ActiveState "$show")/$(prop SubState "$show")"
        # shellcheck disable=SC2053 # the pattern is meant to match
        [[ "$state" == $1 ]] && return 0
        stopped_for_good "$show" && fail "$unit stopped for good ($state) while waiting for $1$(service_report)"
        container_up || fail "the container ended while waiting for $unit to be $1"
        sleep 1
    done
}
# wait_service COMMAND...: as wait_for, for what only the running service
# brings about (its rows, its renames, its entries). A service that has
# stopped for good brings about nothing more: that ends the test at once.
# The unit is read before the command, so a service that did its part and
# then stopped is not taken for one that never did.
wait_service() {
    local show
    while :; do
        show=$(unit_show Rostavel ActiveState SubState Job || true)
        "$@" && return 0
        stopped_for_good "$show" &&
            fail "Rostavel stopped for good ($(prop ActiveState "$show")/$(prop SubState "$show")) while waiting for: $*$(service_report)"
        container_up || fail "the container ended while waiting for: $*"
        sleep 1
    done
}

# What an administrator looks at when the service did not do its part:
# systemctl status and the last entries of both journal names. For the
# message of a failed step: fail "...: $(service_report)".
service_report() {
    echo
    ct systemctl status Rostavel --no-pager 2>&1 || true
    ct journalctl -t RostavelService -t Rostavel --no-pager -n 20 2>&1 || true
}

# The service's own journal entries (journalctl -t RostavelService).
journal() {
    ct journalctl -t RostavelService --no-pager "$@"
}
journal_has() { # journal_has TEXT: some entry holds the text
    journal | grep -qF -- "$1"
}
# The journal's last entry, as a cursor for journal_after: what is sent
# from now on comes after it.
journal_mark() {
    ct journalctl -n 1 --show-cursor --no-pager -o cat | sed -n 's/^-- cursor: //p'
}
# The service's own entries after MARK, one a line as JSON ("NAME":"value"),
# with the fields the test reads. The choice is made here, not by
# journalctl: given a match (-t, -p, a field), --after-cursor at an entry
# that does not match leaves out the first entry that does.
journal_after() { # journal_after MARK
    ct journalctl --no-pager --after-cursor="$1" -o json \
        --output-fields=SYSLOG_IDENTIFIER,MESSAGE,PRIORITY,MESSAGE_ID,ROSTAVEL_FILE |
        grep -F '"SYSLOG_IDENTIFIER":"RostavelService"' || true
}
# Of those lines, the errors (priority 3 or more urgent).
errors_in() { grep -E '"PRIORITY":"[0-3]"' <<<"$1" || true; }
# wait_file NAME MARK: until the service is done with the file NAME dropped
# after MARK: its summary, or an error entry about it (a refused line, a
# file that cannot be loaded or was cut short too often), which ends the
# test at once. A file given back is imported again, so its warning ends
# nothing. The summary is written once the file's rows are committed: the
# caller then checks them. Both are read at once: errors sent before the
# summary are in the journal with it.
wait_file() {
    local entries
    file_summarised() {
        entries=$(journal_after "$2" | grep -F "\"ROSTAVEL_FILE\":\"$1\"" || true)
        [ -z "$(errors_in "$entries")" ] || fail "errors about $1: $(errors_in "$entries")$(service_report)"
        grep -qF "\"MESSAGE_ID\":\"$summary_id\"" <<<"$entries"
    }
    wait_service file_summarised "$1" "$2"
}
summary_id=8c31f414b2934b85aabef89a068a4015
# The service's status line, as systemctl status shows it, holds TEXT. The
# service sets it after the journal entry of the same news, over another
# socket: wait for it (wait_service status_says TEXT).
status_says() {
    local status
    status=$(ct systemctl status Rostavel --no-pager 2>&1 || true)
    grep -qF -- "$1" <<<"$status"
}

# --- the databases ------------------------------------------------------

# The employee numbers in Emp, in order, comma-separated.
emp_sqlite() { # emp_sqlite [DATABASE_FILE]
    ct sqlite3 "${1:-/var/lib/rostavel/staff.db}" \
        "select group_concat(MyNo) from (select MyNo from Emp order by MyNo)"
}
emp_pg() { # emp_pg [DATABASE]: read as postgres, so no password is needed
    ct runuser -u postgres -- psql -X -A -t -d "${1:-staff}" \
        -c "select coalesce(string_agg(MyNo, ',' order by MyNo), '') from Emp"
}

# --- the README's set-up blocks -----------------------------------------

# The text of README.md's fenced block right after the line
# "<!-- container: NAME -->", without its fences (and without the fence's
# indentation). Fails when there is no such block or more than one.
readme_block() {
    local name=$1 count
    count=$(grep -cxF -- "<!-- container: $name -->" "$readme" || true)
    [ "$count" = 1 ] || fail "README.md marks $count blocks '<!-- container: $name -->', not 1"
    awk -v marker="<!-- container: $name -->" '
        $0 == marker { marked = 1; next }
        marked && !inside {
            if (!match($0, /^ *```/)) exit 1  # the marker stands right before the fence
            indent = RLENGTH - 3; inside = 1; next
        }
        inside && $0 ~ /^ *```/ { closed = 1; exit }
        inside { print substr($0, indent + 1) }
        END { if (!closed) exit 1 }
    ' "$readme" || fail "README.md: no fenced block right after '<!-- container: $name -->'"
}

# Runs README.md's block NAME in the container as root would, pasted into a
# shell in /root: every command as written, the first that fails failing
# the test. Standard input is empty, so nobody types an answer; only
# apt-get's "Do you want to continue?" is answered yes. The log shows each
# line as written (bash -v), never what it expands to, so no password.
run_readme_block() {
    local name=$1 script="/root/readme-$1.sh"
    readme_block "$name" >"$root$script"
    echo "-- README block $name:"
    sed 's/^/   /' "$root$script"
    # In /run, which the purge check does not compare; APT_CONFIG adds it to
    # the system's own configuration.
    ct sh -c 'echo "APT::Get::Assume-Yes \"true\";" >/run/readme-apt.conf'
    ct DEBIAN_FRONTEND=noninteractive APT_CONFIG=/run/readme-apt.conf \
        sh -c 'cd /root && exec bash -e -o pipefail -v "$0"' "$script" \
        </dev/null >"$work/readme-$name.log" 2>&1 ||
        { tail -n 40 "$work/readme-$name.log"; fail "README block $name"; }
    rm -f "$root$script"
    echo "-- what the last commands printed:"
    tail -n 12 "$work/readme-$name.log" | sed 's/^/   /'
}

