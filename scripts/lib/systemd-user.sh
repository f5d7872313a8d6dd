# A systemd user manager for the end-to-end tests, on a machine where systemd
# is not PID 1. user_manager_start DIR gives it its own cgroup and a private
# /run/systemd (a tmpfs seen only inside its mount namespace, so Debian's
# package scripts never think a system manager runs), waits until it is up,
# and exports XDG_RUNTIME_DIR, XDG_CONFIG_HOME and DBUS_SESSION_BUS_ADDRESS
# for systemctl --user and the tests. user_manager_stop DIR ends it.

user_manager_start() {
  local dir=$1
  local cg=rostavel-test-$$
  mkdir -p "$dir/runtime" "$dir/config"
  chmod 700 "$dir/runtime"
  mkdir -p /run/systemd # the mount point only; never /run/systemd/system on the real /run
  for h in systemd unified; do
    [ -d /sys/fs/cgroup/$h ] && mkdir -p /sys/fs/cgroup/$h/$cg
  done
  echo "$cg" > "$dir/cgroup"
  (
    # Join the manager's own cgroup first, or it adopts every process of the machine.
    for h in systemd unified; do
      [ -d /sys/fs/cgroup/$h/$cg ] && echo $BASHPID > /sys/fs/cgroup/$h/$cg/cgroup.procs
    done
    export XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
    exec unshare --mount --propagation private sh -c \
      'mount -n -t tmpfs -o mode=0755,size=64m x /run/systemd && mkdir /run/systemd/system && exec /lib/systemd/systemd --user'
  ) </dev/null >"$dir/manager.log" 2>&1 &
  echo $! > "$dir/pid"

  export XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
  # Up once it says "running", however long a loaded machine takes. A manager
  # that has ended, or that has settled in another state (degraded: a unit of
  # its own start failed; maintenance, stopping), never will: that ends the
  # wait at once.
  local manager state
  manager=$(cat "$dir/pid")
  while :; do
    state=$(systemctl --user show -p SystemState --value 2>/dev/null || true)
    case $state in
      running) break ;;
      degraded | maintenance | stopping) ;;
      *) user_manager_running "$manager" && { sleep 0.1; continue; } ;;
    esac
    echo "systemd user manager did not start (${state:-no answer}):"; cat "$dir/manager.log"; return 1
  done
  # The session bus (dbus-user-session) starts on demand through its socket.
  systemctl --user start dbus.socket >/dev/null 2>&1 || true
  export ROSTAVEL_TEST_SYSTEMD=1
  echo "== systemd user manager up ($XDG_RUNTIME_DIR)"
}

# True while process PID runs; one that has ended but is not yet reaped
# (a zombie) does not.
user_manager_running() {
  local state
  state=$(sed -n 's/.*) \([A-Za-z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Cleaning up, not a verdict: the manager is asked to exit, and whatever of
# it is left after 5 s is killed, so that the command ends either way.
user_manager_stop() {
  local dir=$1
  [ -f "$dir/pid" ] || return 0
  XDG_RUNTIME_DIR="$dir/runtime" systemctl --user exit >/dev/null 2>&1 || true
  local pid i
  pid=$(cat "$dir/pid")
  for i in $(seq 1 50); do user_manager_running "$pid" || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  local cg
  cg=$(cat "$dir/cgroup" 2>/dev/null) || return 0
  for h in systemd unified; do
    [ -d /sys/fs/cgroup/$h/$cg ] || continue
    # Deepest folders first; leftover processes go back to the root cgroup.
    find /sys/fs/cgroup/$h/$cg -depth -type d | while read -r d; do
      for p in $(cat "$d/cgroup.procs" 2>/dev/null); do echo "$p" > /sys/fs/cgroup/$h/cgroup.procs 2>/dev/null; done
      rmdir "$d" 2>/dev/null
    done
  done
}
