#!/bin/sh
# End-to-end checks of kz3-host on folders made here: detection, save-slot
# description, and play on a folder whose game cannot run at this stage,
# which must end with a clear error and a non-zero status.
# With a second argument, the test-body variant of the library, kz3-host
# also plays sessions that run: one that ends by itself, one that echoes
# the scripted input it receives into the runtime log, and ones that fail
# as the engine does, whose failure kz3-host says once.
# usage: e2e_test.sh PATH/TO/kz3-host [PATH/TO/libengine_kz3_test_body.so]
set -u
host="$1"
test_library="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset DISPLAY
# kz3-host's cache (its fonts' folder, the runtime log) stays in the test's
# folder.
export XDG_CACHE_HOME="$work/cache"
failures=0
passed=0

fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}
pass() { passed=$((passed + 1)); }

# How often $1 occurs in the output and the standard error together.
count() { cat "$work/out" "$work/err" | grep -o -F -- "$1" | wc -l; }

# Runs kz3-host, keeping its status and output.
run() {
  "$host" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

mkdir -p "$work/game" "$work/empty" "$work/saves"
printf '[CONFIG]\r\nTITLE=NELVISTA\r\n' >"$work/game/KZ3WIN.INI"

run version
if [ "$status" -eq 0 ] && grep -q '^libengine_kz3 session interface version 0x00010001$' "$work/out"; then
  pass
else
  fail "version ($status)"
fi

run detect "$work/game"
want='{"engine":"kz3","detected":true,"profile":"nelvista","config":"KZ3WIN.INI","identityPaths":["KZ3WIN.INI"]}'
if [ "$status" -eq 0 ] && [ "$(cat "$work/out")" = "$want" ] &&
  [ "$(cat "$work/err")" = "kz3-host: detected as nelvista from KZ3WIN.INI" ]; then
  pass
else
  fail "detect: $(cat "$work/out" "$work/err")"
fi

run detect "$work/empty"
want='{"engine":"kz3","detected":false,"profile":"","config":"","identityPaths":[]}'
if [ "$status" -eq 0 ] && [ "$(cat "$work/out")" = "$want" ] &&
  grep -q '^kz3-host: no game was detected: .*KZ3WIN\.INI' "$work/err"; then
  pass
else
  fail "detect empty: $(cat "$work/out" "$work/err")"
fi

run detect "$work/missing"
if [ "$status" -eq 1 ] && grep -q '^kz3-host: ' "$work/err"; then pass; else fail "detect missing ($status)"; fi

# An empty save folder: an empty list.
run saves "$work/empty"
if [ "$status" -eq 0 ] && [ ! -s "$work/out" ] && grep -q '0 of 0 files described' "$work/err"; then
  pass
else
  fail "saves of an empty folder ($status): $(cat "$work/out" "$work/err")"
fi

printf 'not a save' >"$work/saves/readme.txt"
run saves "$work/saves" --profile nelvista
if [ "$status" -eq 0 ] && [ ! -s "$work/out" ] && grep -q '0 of 1 files described' "$work/err"; then
  pass
else
  fail "saves ($status): $(cat "$work/out" "$work/err")"
fi

# A game folder that names its game but cannot run: a clear error, status 1.
run play "$work/game" --save "$work/save" --frames 5 --capture "$work/shot.png"
if [ "$status" -eq 1 ] && grep -q '^kz3-host: ' "$work/err" && [ -d "$work/save" ]; then
  pass
else
  fail "play ($status): $(cat "$work/out" "$work/err")"
fi

# Said once, in kz3-host's words: the library's own line stays unprinted.
run play "$work/empty" --save "$work/save2"
if [ "$status" -eq 1 ] && [ "$(count 'profile could not be determined')" -eq 1 ] &&
  grep -q '^kz3-host: the session could not be created: the game.s profile could not be determined' "$work/err"; then
  pass
else
  fail "play without a game ($status): $(cat "$work/out" "$work/err")"
fi

printf 'wait 10\nkey 40\njump 3\n' >"$work/input.txt"
run play "$work/game" --save "$work/save" --input "$work/input.txt"
if [ "$status" -eq 2 ] && grep -q "input.txt:3: unknown event" "$work/err"; then
  pass
else
  fail "bad input file ($status): $(cat "$work/err")"
fi

run play
if [ "$status" -eq 2 ]; then pass; else fail "play without a folder ($status)"; fi

# Frame counts: digits within 64 bits, more than none; anything else is a
# usage error, never "no limit".
for bad in -1 100000000000000000000000 18446744073709551616 +5 ' 5' 0; do
  run play "$work/game" --save "$work/save" --frames "$bad"
  if [ "$status" -eq 2 ]; then pass; else fail "--frames '$bad' ($status)"; fi
done
run play "$work/game" --save "$work/save" --frames 18446744073709551615
if [ "$status" -eq 1 ]; then pass; else fail "--frames of the largest count ($status)"; fi

# The game's title, read from its configuration file before the session
# starts: the INI text (printf escapes) and the title printed (none: no
# title line).
mkdir -p "$work/titled"
while IFS='|' read -r ini want; do
  printf "$ini" >"$work/titled/KZ3WIN.INI"
  run play "$work/titled" --save "$work/save"
  if [ -n "$want" ]; then
    grep -qxF "title $(printf "$want")" "$work/out"
  else
    ! grep -q '^title' "$work/out"
  fi
  if [ $? -eq 0 ]; then pass; else fail "title of '$ini': $(head -n 2 "$work/out")"; fi
done <<'CASES'
[CONFIG]\r\nTITLE=NELVISTA\r\n|NELVISTA
[Config]\n  title : NELVISTA ; the game\n|NELVISTA
[FILE]\nTITLE=no\n[CONFIG]\nTITLE=first\nTITLE=NELVISTA\n|NELVISTA
\357\273\277[CONFIG]\nTITLE=\352\271\200 NELVISTA\n|\352\271\200 NELVISTA
[CONFIG]\r\nTITLE=\225\227\227\351\r\n|\351\242\250\351\210\264
[CONFIG]\nTITLE=NELVISTA\033]0;x\007\n|
CASES

# Without --font and without DotGothic16 kz3-host says what to do before
# any session starts.
mkdir -p "$work/nofonts"
printf '<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s/cache</cachedir></fontconfig>\n' \
  "$work/nofonts" "$work/nofonts" >"$work/fonts.conf"
env FONTCONFIG_FILE="$work/fonts.conf" "$host" play "$work/game" --save "$work/save-nofont" \
  >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -eq 2 ] && grep -q -- '--font' "$work/err" && grep -q 'fonts-dotgothic16' "$work/err" &&
  [ ! -e "$work/save-nofont" ]; then
  pass
else
  fail "no font ($status): $(cat "$work/err")"
fi

# Without --font kz3-host lays out a link for every font name the library
# looks for that a font stands for: DotGothic16 for the Japanese and Latin
# names; a link that leads elsewhere is put right, and one for a language
# no installed font covers is removed.
fonts="$XDG_CACHE_HOME/kz3/host-resources/fonts"
mkdir -p "$fonts"
ln -sfn "$work/old.ttf" "$fonts/Kosugi-Regular.ttf"
ln -sfn "$work/old.otf" "$fonts/NotoSansCJKkr-Regular.otf"
run play "$work/game" --save "$work/save"
dotgothic="$(readlink "$fonts/DotGothic16-Regular.ttf")"
if [ -f "$dotgothic" ] && [ "$(readlink "$fonts/Kosugi-Regular.ttf")" = "$dotgothic" ] &&
  [ "$(readlink "$fonts/NotoSansJP-Thin.ttf")" = "$dotgothic" ] &&
  [ "$(readlink "$fonts/NotoSansCJKkr-Regular.otf")" != "$work/old.otf" ]; then
  pass
else
  fail "the fonts' folder: $(ls -l "$fonts")"
fi

if [ -n "$test_library" ]; then
  mkdir -p "$work/ends" "$work/echo"
  echo exit >"$work/ends/kz3-test-body"
  run --library "$test_library" play "$work/ends" --save "$work/save3" --profile vexa
  if [ "$status" -eq 0 ] && grep -q '^event exited {}$' "$work/out" &&
    [ "$(grep -c '^event exited' "$work/out")" -eq 1 ]; then
    pass
  else
    fail "play to the end ($status): $(cat "$work/out" "$work/err")"
  fi

  echo echo >"$work/echo/kz3-test-body"
  printf '# the game echoes its input\nkey 40\nwait 20\ntext hi #1\npointer 320 240 down 2\nwait 50\nkey 41 down\n' \
    >"$work/script.txt"
  run --library "$test_library" play "$work/echo" --save "$work/save4" --profile vexa \
    --input "$work/script.txt"
  got="$(sed -n 's/^log info kz3: drain://p' "$work/out" | tr -d '\n')"
  if [ "$status" -eq 0 ] && [ "$got" = " K40d K40u Thi #1 P2:320,240:0,0:2 K41d" ]; then
    pass
  else
    fail "scripted input ($status): [$got] $(cat "$work/err")"
  fi
fi

if [ -n "$test_library" ]; then
  # A failure is said once, by kz3-host, whatever the runtime log, the
  # library's level-3 lines and its fatal_error event repeat of it; one that
  # names a font says which it looked for and names --font. Each case: the
  # failure (RES: the resource folder), a part of it counted, what the
  # standard error says and grep's status for --font in it (0: named).
  mkdir -p "$work/fails"
  while IFS='|' read -r failure part said font; do
    printf 'fail %s\n' "$failure" >"$work/fails/kz3-test-body"
    run --library "$test_library" play "$work/fails" --save "$work/save6" --profile vexa
    if [ "$status" -eq 1 ] && [ "$(count "$part")" -eq 1 ] && grep -q -F -- "$said" "$work/err" &&
      { grep -q -- '--font' "$work/err"; [ $? -eq "$font" ]; } && ! grep -q '^kz3: ' "$work/err"; then
      pass
    else
      fail "failure '$failure' ($status): $(cat "$work/out" "$work/err")"
    fi
  done <<'CASES'
Tavernoki2FontOpen|Tavernoki2FontOpen|the game could not open the font of its text; kz3-host gave it |0
*ERROR*(text:open_font:402): TTF_OpenFont: Couldn't open RES/fonts/NotoSansCJKkr-Regular.otf|TTF_OpenFont|NotoSansCJKkr-Regular.otf, which stands for a font covering Korean|0
ScriptArchiveNotFound|ScriptArchiveNotFound|kz3-host: the game stopped with an error: ScriptArchiveNotFound|1
CASES

  # The input file's directives: the game's exit status against expect-exit,
  # and the cache folder under $XDG_CACHE_HOME.
  printf 'key 41\nexpect-exit 0\n' >"$work/exit0.txt"
  XDG_CACHE_HOME="$work/xdg" run --library "$test_library" play "$work/echo" --save "$work/save5" \
    --profile vexa --input "$work/exit0.txt"
  if [ "$status" -eq 0 ] && grep -q '^exit status 0$' "$work/out" && [ -d "$work/xdg/kz3" ]; then
    pass
  else
    fail "expect-exit 0 ($status): $(cat "$work/out" "$work/err")"
  fi
  printf 'key 41\nexpect-exit 3\n' >"$work/exit3.txt"
  run --library "$test_library" play "$work/echo" --save "$work/save5" --profile vexa \
    --input "$work/exit3.txt"
  if [ "$status" -eq 1 ] && grep -q "exit status is 0, not 3" "$work/err"; then
    pass
  else
    fail "expect-exit 3 ($status): $(cat "$work/err")"
  fi
  printf 'key 41\nwait 5000\ncapture shot.png\n' >"$work/late.txt"
  run --library "$test_library" play "$work/echo" --save "$work/save5" --profile vexa \
    --input "$work/late.txt"
  if [ "$status" -eq 1 ] && grep -q "ended before the input file's directives" "$work/err"; then
    pass
  else
    fail "directive after the end ($status): $(cat "$work/err")"
  fi
fi

for bad in 'waitline' 'capture   ' 'layout' 'expect-exit' 'expect-exit 256' \
  'expect-exit 1 2' 'wait'; do
  printf '%s\n' "$bad" >"$work/bad.txt"
  run play "$work/game" --save "$work/save" --input "$work/bad.txt"
  if [ "$status" -eq 2 ] && grep -q "bad.txt:1: " "$work/err"; then pass; else fail "'$bad' ($status)"; fi
done
printf 'expect-exit 0\nexpect-exit 0\n' >"$work/bad.txt"
run play "$work/game" --save "$work/save" --input "$work/bad.txt"
if [ "$status" -eq 2 ] && grep -q "bad.txt:2: expect-exit is given twice" "$work/err"; then
  pass
else
  fail "expect-exit twice ($status)"
fi
run play "$work/game" --save "$work/save" --font "$work/no-such-font.ttf"
if [ "$status" -eq 2 ] && grep -q "no-such-font.ttf" "$work/err"; then pass; else fail "missing font ($status)"; fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
