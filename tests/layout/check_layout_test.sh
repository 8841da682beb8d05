#!/usr/bin/env bash
# Plants one violation of each layout rule in a temporary copy of a real
# source file and checks that scripts/check_layout fails naming that file and
# line; the unchanged copies and the allowed places pass.
set -euo pipefail
src=${1:?source root}
checker="$src/scripts/check_layout"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh tree holding copies of the given files.
fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  for f in "$@"; do
    mkdir -p "$work/tree/$(dirname "$f")"
    cp "$src/$f" "$work/tree/$f"
  done
}

# Appends a line to a copied file and prints its line number.
plant() {
  printf '%s\n' "$2" >> "$work/tree/$1"
  wc -l < "$work/tree/$1" | tr -d ' '
}

run() { KZ3_LAYOUT_ROOT="$work/tree" "$checker" > "$work/out" 2>&1; }

expect_fail() {  # what, file, line
  if run; then
    echo "FAIL: $1: check_layout passed" >&2
    failures=$((failures + 1))
  elif ! grep -q "^layout: $2:$3:" "$work/out"; then
    echo "FAIL: $1: no report of $2:$3; got:" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  fi
}

expect_pass() {  # what
  if ! run; then
    echo "FAIL: $1: check_layout failed:" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  fi
}

files=(engine/lib/arc/data.cpp engine/asset.cpp engine/platform/presentation.cpp
       engine/plugin/save_rules.cpp engine/game_table.cpp engine/profile_table.cpp
       engine/gfx_service.cpp engine/src/host/engine_peers.cpp)

fresh "${files[@]}"
expect_pass "unchanged copies"

fresh "${files[@]}"
n=$(plant engine/lib/arc/data.cpp '#include "src/host/session.h"')
expect_fail "lib/ includes src/host/" engine/lib/arc/data.cpp "$n"

fresh "${files[@]}"
n=$(plant engine/gfx_service.cpp '#include "src/host/engine_main.h"')
expect_fail "a runtime module includes src/host/" engine/gfx_service.cpp "$n"

fresh "${files[@]}"
n=$(plant engine/asset.cpp '#include "plugin/host_text.h"')
expect_fail "a module includes plugin/" engine/asset.cpp "$n"

fresh "${files[@]}"
n=$(plant engine/platform/presentation.cpp '#include "plugin/sdl_jni.h"')
expect_fail "platform/ includes plugin/" engine/platform/presentation.cpp "$n"

fresh "${files[@]}"
n=$(plant engine/asset.cpp 'bool f(GameId g) { return g == GameId::Ivra; }')
expect_fail "GameId compared" engine/asset.cpp "$n"

fresh "${files[@]}"
n=$(plant engine/plugin/save_rules.cpp 'bool f(ProfileId p) { return ProfileId::Vexa != p; }')
expect_fail "ProfileId compared" engine/plugin/save_rules.cpp "$n"

fresh "${files[@]}"
n=$(plant engine/plugin/save_rules.cpp 'bool f(std::string_view p) { return p == "brenn95"; }')
expect_fail "profile name compared" engine/plugin/save_rules.cpp "$n"

fresh "${files[@]}"
section="Pa""rt 6.101"  # kept apart so that this file passes the rule
n=$(plant engine/asset.cpp "// $section says so")
expect_fail "section number" engine/asset.cpp "$n"

# The session side may include the modules and src/host/.
fresh "${files[@]}"
plant engine/src/host/engine_peers.cpp '#include "src/host/engine_main.h"' > /dev/null
plant engine/src/host/engine_peers.cpp '#include "gfx.h"' > /dev/null
expect_pass "src/host/ includes src/host/ and the modules"

# The tables themselves and the per-game files may compare.
fresh "${files[@]}"
plant engine/game_table.cpp 'bool f(GameId g) { return g == GameId::Ivra; }' > /dev/null
plant engine/profile_table.cpp 'bool f(std::string_view p) { return p == "ivra"; }' > /dev/null
mkdir -p "$work/tree/engine/games"
printf 'bool f(GameId g) { return g == GameId::Ivra; }\n' > "$work/tree/engine/games/x.cpp"
printf 'bool f(GameId g) { return g == GameId::Vorimel; }\n' > "$work/tree/engine/vorimel_util.cpp"
expect_pass "the tables and the per-game files"

if [ "$failures" -ne 0 ]; then
  echo "$failures layout check(s) failed" >&2
  exit 1
fi
echo "layout checks: ok"
