# A throw-away PostgreSQL 15 cluster on a loopback port for the tests.
# postgres_start DIR PORT exports ROSTAVEL_TEST_PG_* and an ODBC set-up
# (ODBCSYSINI) with a DSN for it; postgres_stop stops it.

pg_bin=/usr/lib/postgresql/15/bin

postgres_start() {
  local dir=$1 port=$2
  local password=rostavel-test-pw
  rm -rf "$dir"
  install -d -o postgres -g postgres "$dir" "$dir/sock"
  printf '%s\n' "$password" > "$dir/pwfile"
  chown postgres "$dir/pwfile"
  su postgres -s /bin/sh -c "$pg_bin/initdb -D '$dir/data' -U postgres --pwfile='$dir/pwfile' \
      -A scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8" >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log"; return 1; }
  # The server runs as a child of this shell (su waits for it), so the wait
  # below knows when it has ended: it waits for nothing but the server's
  # answer, however long a loaded machine takes to start it, and a server
  # that ends instead (a port in use, a bad setting) ends the wait at once.
  # The log is the server's own, as pg_ctl makes it: a test that stops and
  # starts the server with pg_ctl -l hands it the same file.
  install -o postgres -g postgres -m 600 /dev/null "$dir/log"
  su postgres -s /bin/sh -c "exec $pg_bin/postgres -D '$dir/data' -p $port -k '$dir/sock' \
      -c listen_addresses=127.0.0.1 -c fsync=off" </dev/null >>"$dir/log" 2>&1 &
  local server=$! ready
  while :; do
    # 0: accepting connections; 1: starting up; 2: no answer yet.
    ready=0
    "$pg_bin/pg_isready" -q -h "$dir/sock" -p "$port" || ready=$?
    [ "$ready" = 0 ] && break
    if [ "$ready" -gt 2 ] || ! postgres_running "$server"; then
      echo "PostgreSQL did not start (pg_isready: $ready):"; cat "$dir/log"; return 1
    fi
    sleep 0.1
  done
  su postgres -s /bin/sh -c "psql -h '$dir/sock' -p $port -U postgres -q \
      -c 'create database rostavel_test'" >/dev/null

  # Debian's psqlODBC logs every connection to /tmp (CommLog=1): use a copy without it.
  mkdir -p "$dir/odbc"
  sed 's/^CommLog=1/CommLog=0/' /etc/odbcinst.ini > "$dir/odbc/odbcinst.ini"
  cat > "$dir/odbc/odbc.ini" <<INI
[RostavelTestPg]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=rostavel_test
INI
  export ODBCSYSINI="$dir/odbc"
  export ROSTAVEL_TEST_PG_HOST=127.0.0.1 ROSTAVEL_TEST_PG_PORT=$port
  export ROSTAVEL_TEST_PG_USER=postgres ROSTAVEL_TEST_PG_PASSWORD=$password
  export ROSTAVEL_TEST_PG_DATABASE=rostavel_test ROSTAVEL_TEST_PG_DSN=RostavelTestPg
  export ROSTAVEL_TEST_PG_DRIVER="PostgreSQL Unicode"
  export ROSTAVEL_TEST_PG_DATADIR="$dir/data" ROSTAVEL_TEST_PG_LOG="$dir/log"
  export ROSTAVEL_TEST_PG_SOCKDIR="$dir/sock" ROSTAVEL_TEST_PG_BIN="$pg_bin"
  echo "== PostgreSQL 15 on 127.0.0.1:$port"
}

# True while process PID runs; one that has ended but is not yet reaped
# (a zombie) does not.
postgres_running() {
  local state
  state=$(sed -n 's/.*) \([A-Za-z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

postgres_stop() {
  local dir=$1
  [ -d "$dir/data" ] || return 0
  su postgres -s /bin/sh -c "$pg_bin/pg_ctl -D '$dir/data' -m immediate -w stop" >/dev/null 2>&1 || true
}
