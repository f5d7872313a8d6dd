#!/usr/bin/env bash
# scripts/check-style against a small git repository of its own (the tree's
# .clang-format and .clang-tidy, a few sources without Qt, a compile database
# written by hand): each change planted must pass or fail as the check says,
# naming the file, line and check.
#
# Usage: tests/style/planted_findings.sh <source folder>
set -euo pipefail
source_dir=$(cd "${1:?usage: $0 <source folder>}" && pwd)
checker=$source_dir/scripts/check-style

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/platform/fs" "$work/build"
cp "$source_dir/.clang-format" "$source_dir/.clang-tidy" "$repo/"
cd "$repo"
git init -q -b main
git config user.email style@test
git config user.name style

cat >platform/fs/Sum.h <<'EOF'
#pragma once

int sum(int a, int b);
EOF
cat >platform/fs/Sum.cpp <<'EOF'
#include "platform/fs/Sum.h"

int sum(int a, int b) {
    return a + b;
}
EOF
# A header without a source of its own, checked through the sources that
# include it.
cat >platform/fs/Twice.h <<'EOF'
#pragma once

inline int twice(int a) {
    return 2 * a;
}
EOF
cat >platform/fs/Use.cpp <<'EOF'
#include "platform/fs/Twice.h"

int use(int a) {
    return twice(a);
}
EOF
{
    echo '['
    sep=
    for f in platform/fs/Sum.cpp platform/fs/Use.cpp; do
        printf '%s{ "directory": "%s", "command": "c++ -std=c++20 -I%s -c %s", "file": "%s" }\n' \
            "$sep" "$work/build" "$repo" "$repo/$f" "$repo/$f"
        sep=,
    done
    echo ']'
} >"$work/build/compile_commands.json"
git add -A
git commit -qm start
# A second commit, so that the last commit (what the check takes as the
# change on a clean checkout) holds no source.
echo notes >README
git add -A
git commit -qm clean

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs the check as a developer does (CI unset, whatever the caller's); it
# must end with the status given and print each line expected (separated by
# ";"). With in_ci=1 it runs as CI does (CI=true).
in_ci=0
check_case() {
    local what=$1 want_status=$2 expected=$3 out status=0 line ci=
    [ "$in_ci" = 1 ] && ci=true
    out=$(CI=$ci "$checker" "$repo" "$work/build" 2>&1) || status=$?
    [ "$status" -eq "$want_status" ] || fail "$what: exited $status, not $want_status:"$'\n'"$out"
    IFS=';' read -ra lines <<<"$expected"
    for line in "${lines[@]+"${lines[@]}"}"; do
        grep -qF -- "$line" <<<"$out" || fail "$what: no \"$line\" in:"$'\n'"$out"
    done
}

# Puts the tree back to the clean commit, then applies a change.
reset_tree() {
    git reset -q --hard main
    git clean -qfd
}

commit() {
    git add -A
    git commit -qm "$1"
}

# The last commit (a clean checkout, no upstream) is the change.
reset_tree
git checkout -q -b case
sed -i 's/a + b/b + a/' platform/fs/Sum.cpp
commit "clean change"
check_case "a clean change" 0 "clang-tidy on 1 source(s)"

reset_tree
sed -i 's/    return a + b;/    int c;\n    c = a + b;\n    return c;/' platform/fs/Sum.cpp
commit "uninitialised variable"
check_case "a finding in the last commit" 1 \
    "platform/fs/Sum.cpp:4: cppcoreguidelines-init-variables: variable 'c' is not initialized"

# Uncommitted: a header with no source of its own, reached through Use.cpp.
reset_tree
sed -i 's/    return 2 \* a;/    int* p = 0;\n    return p ? *p : 2 * a;/' platform/fs/Twice.h
check_case "a finding in an uncommitted header" 1 \
    "platform/fs/Twice.h:4: modernize-use-nullptr: use nullptr"

reset_tree
sed -i 's/int sum(int a, int b);/int   sum( int a,int b );/' platform/fs/Sum.h
commit "unformatted"
check_case "an unformatted header" 1 "platform/fs/Sum.h:3: not formatted as .clang-format says"

# ROSTAVEL_STYLE_BASE reaches back over several commits.
reset_tree
sed -i 's/    return a + b;/    int c;\n    c = a + b;\n    return c;/' platform/fs/Sum.cpp
commit "uninitialised variable"
echo '// more' >>platform/fs/Use.cpp
commit "comment"
check_case "the last commit only" 0 "clang-tidy on 1 source(s)"
ROSTAVEL_STYLE_BASE=main check_case "from a base" 1 "platform/fs/Sum.cpp:4: cppcoreguidelines-init-variables"

# More sources than the limit: the first are checked, the rest listed, and
# the check does not pass.
ROSTAVEL_STYLE_BASE=main ROSTAVEL_STYLE_MAX_FILES=1 check_case "a change over the limit" 1 \
    "platform/fs/Sum.cpp:4: cppcoreguidelines-init-variables;clang-tidy left out 1:;  platform/fs/Use.cpp"
reset_tree
sed -i 's/a + b/b + a/' platform/fs/Sum.cpp
echo '// more' >>platform/fs/Use.cpp
ROSTAVEL_STYLE_MAX_FILES=1 check_case "a clean change over the limit" 77 \
    "clang-tidy on 1 source(s);clang-tidy left out 1:;  platform/fs/Use.cpp"

# In CI every production source is read, whatever the last change held,
# and no limit turns a large change into a skip.
reset_tree
sed -i 's/    return a + b;/    int c;\n    c = a + b;\n    return c;/' platform/fs/Sum.cpp
commit "uninitialised variable"
echo '// more' >>platform/fs/Use.cpp
commit "comment"
in_ci=1 check_case "CI, a finding outside the last commit" 1 \
    "clang-tidy on 2 source(s) for every production source;platform/fs/Sum.cpp:4: cppcoreguidelines-init-variables"
reset_tree
sed -i 's/a + b/b + a/' platform/fs/Sum.cpp
echo '// more' >>platform/fs/Use.cpp
in_ci=1 ROSTAVEL_STYLE_MAX_FILES=1 check_case "CI, a clean change over the limit" 0 \
    "clang-tidy on 2 source(s) for every production source"

[ "$failures" -eq 0 ] || {
    echo "$failures case(s) failed"
    exit 1
}
echo "every case behaved"
