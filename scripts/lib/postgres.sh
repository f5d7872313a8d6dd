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
  su postgres -s /bin/sh -c "$pg_bin/pg_ctl -D '$dir/data' -l '$dir/log' -w \
      -o '-p $port -k $dir/sock -c listen_addresses=127.0.0.1 -c fsync=off' start" >/dev/null \
    || { cat "$dir/log"; return 1; }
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

postgres_stop() {
  local dir=$1
  [ -d "$dir/data" ] || return 0
  su postgres -s /bin/sh -c "$pg_bin/pg_ctl -D '$dir/data' -m immediate -w stop" >/dev/null 2>&1 || true
}
