#!/usr/bin/env bash
# scripts/check-layering against a copy of the tree with one violation planted
# at a time: each must make it exit non-zero and name what is wrong, and what
# the table allows must still pass. The copy holds the table, platform/,
# shared/, console/ and service/: console/ is the folder most plants go into,
# service/ holds the rooms, and the folders their rows name (and theirs) must
# be there for them to pass unplanted. tools/ stays out; rows of folders not
# in the copy are skipped.
#
# Usage: tests/layering/planted_violations.sh <source folder>
set -euo pipefail
source_dir=$(cd "${1:?usage: $0 <source folder>}" && pwd)
checker=$source_dir/scripts/check-layering

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
cp -a "$source_dir/ARCHITECTURE.md" "$source_dir/platform" "$source_dir/shared" \
  "$source_dir/console" "$source_dir/service" "$work/tree/"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs the check on the copy in $work/case; with an expected complaint it
# must exit non-zero and print it, without one it must pass.
check_case() {
  local what=$1 expected=$2 out status=0
  out=$("$checker" "$work/case" 2>&1) || status=$?
  if [ -z "$expected" ]; then
    [ "$status" -eq 0 ] || fail "$what: should pass, exited $status:"$'\n'"$out"
  elif [ "$status" -eq 0 ]; then
    fail "$what: passed, should have complained: $expected"
  elif ! grep -qF -- "$expected" <<<"$out"; then
    fail "$what: exited $status without \"$expected\":"$'\n'"$out"
  fi
}

fresh_copy() {
  rm -rf "$work/case"
  cp -a "$work/tree" "$work/case"
}

# The copy as it is passes: every complaint below comes from its plant.
fresh_copy
check_case "the unplanted copy" ""

# file | line appended to it | the complaint expected, or nothing when the
# line is allowed. The last two close an include cycle inside one folder,
# directly and through a third file: no row is broken, only the direction.
while IFS='|' read -r file line expected; do
  fresh_copy
  printf '%s\n' "$line" >>"$work/case/$file"
  check_case "$line in $file" "$expected"
done <<'CASES'
console/TForm1.cpp|#include <platform/db/Connection.h>|console includes from db, which its row does not name
console/TForm1.cpp|#include "../platform/registry/Registry.h"|console includes from registry, which its row does not name
platform/fs/FileLoad.cpp|#include "../../shared/SharedNames.h"|platform/fs includes from shared, which its row does not name
platform/fs/FileLoad.cpp|#include "../db/Connection.h"|platform/fs includes from db, which its row does not name
console/TForm1.cpp|#include "../platform/profile/ProfileFile.h"|
console/TForm1.cpp|#include <systemd/sd-bus.h>|console includes libsystemd, which its row does not name
console/TForm1.cpp|#  include <sqlext.h>|console includes unixODBC, which its row does not name
platform/fs/FileLoad.cpp|#include <sqlite3.h>|platform/fs includes sqlite3, which its row does not name
console/TForm1.cpp|#include <QSqlQuery>|console includes Qt Sql, which its row does not name
console/TForm1.cpp|#include <QtDBus/QDBusConnection>|console includes Qt DBus, which its row does not name
platform/fs/FileLoad.cpp|#include <QtNetwork>|platform/fs includes Qt Network, which its row does not name
platform/fs/FileLoad.cpp|#include <QWidget>|platform/fs includes Qt Widgets, which its row does not name
platform/fs/FileLoad.cpp|#include <QWindowList>|platform/fs includes <QWindowList>, which is neither the system's nor a library check-layering knows
platform/fs/FileLoad.cpp|#include <zlib.h>|platform/fs includes <zlib.h>, which is neither the system's nor a library check-layering knows
platform/fs/FileLoad.cpp|#include <sys/mman.h>|
platform/fs/FileLoad.cpp|#include <string_view>|
console/CMakeLists.txt|target_link_libraries(rostavel_console_lib PRIVATE PkgConfig::SYSTEMD)|console links libsystemd (PkgConfig::SYSTEMD), which its row does not name
console/CMakeLists.txt|target_link_libraries(rostavel_console_lib PRIVATE Qt6::Sql)|console links Qt Sql (Qt6::Sql), which its row does not name
console/CMakeLists.txt|target_link_libraries(rostavel_console_lib PRIVATE PkgConfig::CURL)|console links PkgConfig::CURL, a library check-layering does not know
platform/db/ConnectionString.cpp|#include "Connection.h"|include cycle platform/db/Connection -> platform/db/ConnectionString -> platform/db/Connection (platform/db/Connection.cpp:
service/report/ImportSummary.cpp|#include "service/cycle/DoneName.h"|service/report includes from service/cycle, which its row in the rooms table does not name
service/report/ImportSummary.cpp|#include <service/cycle/DoneName.h>|service/report includes from service/cycle, which its row in the rooms table does not name
service/report/ImportSummary.cpp|#include "../cycle/DoneName.h"|service/report includes from service/cycle, which its row in the rooms table does not name
service/cycle/DoneName.cpp|#include <service/import/ImportStatements.h>|
service/cycle/DoneName.cpp|#include "../TRostavel.h"|service/cycle includes from service, which its row in the rooms table does not name
service/import/InsertTrial.cpp|#include "../report/ImportSummary.h"|
platform/db/Backend.h|#include "platform/db/Query.h"|include cycle platform/db/Backend -> platform/db/Query -> platform/db/Connection -> platform/db/Backend
CASES

# A row that names a library its folder does not use overstates it.
fresh_copy
sed -i 's/^\(| `platform\/process` |.*| Qt Core\) |$/\1, libsystemd |/' "$work/case/ARCHITECTURE.md"
grep -q '^| `platform/process` |.*libsystemd |$' "$work/case/ARCHITECTURE.md" ||
  fail "the platform/process row was not found to plant libsystemd in"
check_case "libsystemd named in the platform/process row" \
  "platform/process's row names libsystemd, but platform/process includes nothing from it"

[ "$failures" -eq 0 ] && echo "every planted violation was caught, and the allowed includes passed"
[ "$failures" -eq 0 ]
