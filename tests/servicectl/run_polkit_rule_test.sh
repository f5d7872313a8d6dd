#!/bin/sh
# Runs the polkit rule test with node. Without node the test fails in CI
# (CI=true), where scripts/setup installs it, and is skipped elsewhere
# (exit 77, ctest's skip code for this test).
node=$(command -v node || command -v nodejs)
if [ -z "$node" ]; then
  echo "node is not installed (Debian package nodejs)" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
exec "$node" "$@"
