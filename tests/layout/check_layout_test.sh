#!/usr/bin/env bash
# Plants one violation of each layout rule in a temporary copy of real source
# files and checks that scripts/check_layout fails naming that file and line;
# the unchanged copies and the allowed places pass. Then builds a small tree
# with the engine's own CMakeLists.txt and checks that the build refuses an
# include that the folder graph does not allow.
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

# Appends a line to a copied (or new) file and prints its line number.
plant() {
  mkdir -p "$(dirname "$work/tree/$1")"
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

files=(engine/assets/arc/data.cpp engine/assets/asset.cpp engine/platform/presentation.cpp
       engine/plugin/save_rules.cpp engine/config/game_table.cpp engine/rows/profile_table.cpp
       engine/gfx/gfx_service.cpp engine/runtime/engine_peers.cpp engine/core/lzss.cpp
       engine/vm/vm_memory.cpp engine/games/vorimel/vorimel_util.cpp
       engine/runtimes/runtime_rows.cpp engine/runtimes/classic/classic_flags.cpp
       engine/runtimes/classic/containers/classic_lzss.cpp
       engine/runtimes/classic/containers/classic_data.h
       engine/runtimes/classic/graphics/classic_text.cpp
       engine/runtimes/classic/bytecmd/classic_bytecmd.cpp)

fresh "${files[@]}"
expect_pass "unchanged copies"

# The folder graph, one climbing include at a time: file, planted line, what.
graph_cases=(
  'engine/core/lzss.cpp|#include "vm/vm.h"|core/ includes vm/'
  'engine/vm/vm_memory.cpp|#include "games/vorimel/vorimel.h"|vm/ includes games/vorimel/'
  'engine/assets/arc/data.cpp|#include "session/session.h"|assets/ includes session/'
  'engine/gfx/gfx_service.cpp|#include "runtime/engine_main.h"|gfx/ includes runtime/'
  'engine/assets/asset.cpp|#include "plugin/host_text.h"|assets/ includes plugin/'
  'engine/platform/presentation.cpp|#include "plugin/sdl_jni.h"|platform/ includes plugin/'
  'engine/core/lzss.cpp|#include "kz3/session.h"|core/ includes the public headers'
  'engine/vm/vm_memory.cpp|#include "../runtime/engine_main.h"|an include climbs with ../'
  'engine/runtime/engine_peers.cpp|#include "gfx/gfx_private.h"|a private header of another folder'
  'engine/runtimes/classic/containers/classic_data.h|#include "runtimes/classic/statement/classic_statement.h"|a classic container header includes a dialect'
  'engine/runtimes/classic/containers/classic_lzss.cpp|#include "runtimes/classic/classic_special.h"|a classic container includes the runtime above it'
  'engine/runtimes/classic/graphics/classic_text.cpp|#include "runtimes/classic/opcode/classic_opcode.h"|the classic graphics include a dialect'
  'engine/runtimes/classic/bytecmd/classic_bytecmd.cpp|#include "runtimes/classic/statement/classic_statement.h"|a classic dialect includes another'
  'engine/runtimes/classic/bytecmd/classic_bytecmd.cpp|#include "runtimes/classic/classic_private.h"|a dialect includes the runtime'"'"'s private header'
)
for c in "${graph_cases[@]}"; do
  IFS='|' read -r file line what <<< "$c"
  fresh "${files[@]}"
  n=$(plant "$file" "$line")
  expect_fail "$what" "$file" "$n"
done

fresh "${files[@]}"
plant engine/stray.cpp 'int stray;' > /dev/null
expect_fail "a source file at the top of engine/" engine/stray.cpp 1

fresh "${files[@]}"
plant engine/debugger/x.cpp 'int x;' > /dev/null
expect_fail "a folder the graph does not list" engine/debugger/x.cpp 1

fresh "${files[@]}"
plant engine/runtimes/classic/extra/x.cpp 'int x;' > /dev/null
expect_fail "a sub-folder of runtimes/classic/ that the graph does not list" \
  engine/runtimes/classic/extra/x.cpp 1

# What the graph allows: a folder's own headers, the folders it uses and
# those they use, the public headers where listed.
fresh "${files[@]}"
plant engine/runtime/engine_peers.cpp '#include "runtime/engine_main.h"' > /dev/null
plant engine/runtime/engine_peers.cpp '#include "gfx/gfx.h"' > /dev/null
plant engine/runtime/engine_peers.cpp '#include "core/error.h"' > /dev/null
plant engine/games/vorimel/vorimel_util.cpp '#include "runtime/engine_runtime.h"' > /dev/null
plant engine/games/vorimel/vorimel_util.cpp '#include "games/overlay/overlay_layers.h"' > /dev/null
plant engine/games/vorimel/vorimel_util.cpp '#include "games/vorimel/vorimel_private.h"' > /dev/null
plant engine/plugin/save_rules.cpp '#include "kz3/plugin.h"' > /dev/null
plant engine/plugin/save_rules.cpp '#include "session/session.h"' > /dev/null
plant engine/runtimes/classic/classic_flags.cpp '#include "runtimes/classic/classic_private.h"' > /dev/null
plant engine/runtimes/classic/classic_flags.cpp '#include "runtimes/classic/containers/classic_data.h"' > /dev/null
plant engine/runtimes/classic/classic_flags.cpp '#include "runtimes/classic/statement/classic_statement.h"' > /dev/null
plant engine/runtimes/classic/classic_flags.cpp '#include "runtimes/classic/graphics/classic_graphics.h"' > /dev/null
plant engine/runtimes/classic/bytecmd/classic_bytecmd.cpp '#include "runtimes/classic/graphics/classic_records.h"' > /dev/null
plant engine/runtimes/classic/bytecmd/classic_bytecmd.cpp '#include "runtime/special_runtime.h"' > /dev/null
plant engine/runtimes/runtime_rows.cpp '#include "runtimes/classic/opcode/classic_opcode.h"' > /dev/null
expect_pass "the graph's own edges"

# The other rules: file, planted line, what.
section="Pa""rt 6.101"  # kept apart so that this file passes the rule
rule_cases=(
  'engine/assets/asset.cpp|bool f(GameId g) { return g == GameId::Ivra; }|GameId compared'
  'engine/plugin/save_rules.cpp|bool f(ProfileId p) { return ProfileId::Vexa != p; }|ProfileId compared'
  'engine/plugin/save_rules.cpp|bool f(std::string_view p) { return p == "brenn95"; }|profile name compared'
  'engine/gfx/gfx_service.cpp|#include <SDL_render.h>|SDL'"'"'s renderer outside platform/'
  "engine/assets/asset.cpp|// $section says so|section number"
  'engine/runtimes/runtime_rows.cpp|bool f(GameId g) { return g == GameId::Tavernoki2; }|GameId compared by the runtimes'"'"' rows'
)
for c in "${rule_cases[@]}"; do
  IFS='|' read -r file line what <<< "$c"
  fresh "${files[@]}"
  n=$(plant "$file" "$line")
  expect_fail "$what" "$file" "$n"
done

# The rows, the game table and the games' own code may compare.
fresh "${files[@]}"
plant engine/config/game_table.cpp 'bool f(GameId g) { return g == GameId::Ivra; }' > /dev/null
plant engine/rows/profile_table.cpp 'bool f(std::string_view p) { return p == "ivra"; }' > /dev/null
plant engine/games/x.cpp 'bool f(GameId g) { return g == GameId::Ivra; }' > /dev/null
plant engine/games/vorimel/vorimel_util.cpp 'bool f(GameId g) { return g == GameId::Vorimel; }' > /dev/null
plant engine/runtimes/tavernoki2/x.cpp 'bool f(GameId g) { return g == GameId::Tavernoki2; }' > /dev/null
expect_pass "the rows, the game table, the games and the runtimes"

# --- The build refuses what the graph refuses --------------------------------
# A small tree under the engine's CMakeLists.txt and this checkout's graph:
# one source per listed folder, stand-ins for the packages it names.
if command -v cmake > /dev/null && command -v ninja > /dev/null && command -v c++ > /dev/null; then
  proj="$work/proj"
  mkdir -p "$proj/engine" "$proj/scripts" "$proj/include/kz3"
  cp "$src/engine/CMakeLists.txt" "$src/engine/exports.map" "$proj/engine/"
  cp "$checker" "$proj/scripts/"
  cat > "$proj/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(layout_probe LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 20)
foreach(p SDL2 SDL2_TTF PNG ZLIB SNDFILE MPG123 FFMPEG EGL GLES2)
  add_library(PkgConfig::${p} INTERFACE IMPORTED)
endforeach()
add_library(Threads::Threads INTERFACE IMPORTED)
add_library(kz3_warnings INTERFACE)
set(KZ3_JNI_INCLUDE_DIRS "")
add_subdirectory(engine)
CMAKE
  for folder in $(awk '/<<.TABLE.$/ { on = 1; next } /^TABLE$/ { on = 0 } on && NF { print $1 }' "$checker"); do
    mkdir -p "$proj/engine/$folder"
    name=${folder//\//_}
    printf 'int %s_h = 0;\n' "$name" > "$proj/engine/$folder/$name.h"
    printf '#include "%s/%s.h"\nint %s_x() { return %s_h; }\n' "$folder" "$name" "$name" "$name" \
      > "$proj/engine/$folder/$name.cpp"
  done
  build() {  # target: builds one object library of the probe
    cmake --build "$proj/build" --target "$1" > "$work/build.log" 2>&1
  }
  if ! cmake -S "$proj" -B "$proj/build" -G Ninja > "$work/build.log" 2>&1; then
    echo "FAIL: the probe tree does not configure:" >&2
    cat "$work/build.log" >&2
    failures=$((failures + 1))
  else
    # A folder including one it uses (through another) builds.
    printf '#include "core/core.h"\n#include "assets/assets.h"\n' >> "$proj/engine/vm/vm.cpp"
    if ! build kz3_vm; then
      echo "FAIL: vm/ including core/ and assets/ does not build:" >&2
      cat "$work/build.log" >&2
      failures=$((failures + 1))
    fi
    # A folder holding listed folders publishes its own top-level headers to
    # the folders that use it, and its own files reach the folders it lists.
    printf '#include "runtimes/classic/runtimes_classic.h"\n' >> "$proj/engine/runtimes/runtimes.cpp"
    printf '#include "runtimes/classic/containers/runtimes_classic_containers.h"\n#include "runtimes/classic/opcode/runtimes_classic_opcode.h"\n' \
      >> "$proj/engine/runtimes/classic/runtimes_classic.cpp"
    if ! build kz3_runtimes || ! build kz3_runtimes_classic; then
      echo "FAIL: runtimes/ or runtimes/classic/ including runtimes/classic/'s headers does not build:" >&2
      cat "$work/build.log" >&2
      failures=$((failures + 1))
    fi
    # ... and not the headers of the folders it holds, which only their own
    # roots publish.
    if [ -e "$proj/build/engine/include_roots/runtimes_classic/runtimes/classic/containers" ]; then
      echo "FAIL: runtimes/classic/'s include root publishes its sub-folder containers/" >&2
      failures=$((failures + 1))
    fi
    for probe in "core vm/vm.h" "vm games/vorimel/games_vorimel.h" "assets session/session.h" \
        "runtimes/classic/containers runtimes/classic/statement/runtimes_classic_statement.h" \
        "runtimes/classic/containers runtimes/classic/runtimes_classic.h" \
        "runtimes/classic/graphics runtimes/classic/opcode/runtimes_classic_opcode.h" \
        "runtimes/classic/bytecmd runtimes/classic/statement/runtimes_classic_statement.h"; do
      set -- $probe
      source="$proj/engine/$1/${1//\//_}.cpp"
      cp "$source" "$work/keep.cpp"
      printf '#include "%s"\n' "$2" >> "$source"
      if build "kz3_${1//\//_}"; then
        echo "FAIL: the build let $1/ include $2" >&2
        failures=$((failures + 1))
      elif ! grep -q "$2" "$work/build.log"; then
        echo "FAIL: the build of $1/ failed, but not on $2:" >&2
        cat "$work/build.log" >&2
        failures=$((failures + 1))
      fi
      cp "$work/keep.cpp" "$source"
    done
  fi
else
  echo "FAIL: cmake, ninja and a C++ compiler are needed for the build probe" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures layout check(s) failed" >&2
  exit 1
fi
echo "layout checks: ok"
