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

# Boots the tree under systemd-nspawn and waits until its system manager
# is up (running or degraded). Called again after container_stop, it is a
# reboot: the tree, and so everything installed in it, stays.
container_boot() {
    systemd-nspawn -D "$root" --register=no --keep-unit -b --console=pipe >>"$work/boot.log" 2>&1 &
    nspawn_pid=$!
    ct_pid=
    for _ in $(seq 600); do
        ct_pid=$(container_init)
        [ -n "$ct_pid" ] && break
        sleep 0.1
    done
    [ -n "$ct_pid" ] || { tail -n 30 "$work/boot.log"; fail "the container did not start"; }
    # A loaded machine (the suites run side by side) can take well over a
    # minute to boot the container; give it three.
    local state=
    for _ in $(seq 360); do
        state=$(ct systemctl is-system-running 2>/dev/null || true)
        [ "$state" = running ] || [ "$state" = degraded ] && return 0
        sleep 0.5
    done
    tail -n 30 "$work/boot.log"
    fail "the system manager is '$state'"
}

# Powers the container off (its units stop as at a shutdown, each in the
# order its unit gives), or ends nspawn when it does not go within SECONDS
# (default 5). Nothing to do when it is not up.
container_stop() { # container_stop [SECONDS]
    [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null || return 0
    [ -n "$ct_pid" ] && ct systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq $((${1:-5} * 10))); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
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

wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local until=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$until" ] || return 1
        sleep 1
    done
}

# The unit's state as ActiveState/SubState, e.g. "active/running",
# "failed/failed", "activating/auto-restart".
service_state() {
    local unit=${1:-Rostavel}
    echo "$(ct systemctl show -p ActiveState --value "$unit")/$(ct systemctl show -p SubState --value "$unit")"
}
service_state_is() { # service_state_is PATTERN [UNIT]: a shell pattern, "active/*"
    # shellcheck disable=SC2053 # the pattern is meant to match
    [[ "$(service_state "${2:-Rostavel}")" == $1 ]]
}
wait_state() { # wait_state SECONDS PATTERN [UNIT]
    wait_for "$1" service_state_is "$2" "${3:-Rostavel}" ||
        fail "${3:-Rostavel} is $(service_state "${3:-Rostavel}"), not $2 after $1 s"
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

