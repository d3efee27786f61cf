#!/usr/bin/env bash
# The output on a real terminal: the program runs in a tmux pane of 100 x 30
# cells whose screen is first filled with other text, and the pane is read
# back afterwards.
#
#   terminal_test.sh PROGRAM [--wine]
#
# The Windows build lays out the console's screen. For a run without
# arguments: the screen was blanked, the usage text fills rows 1 to 20,
# "QUORVEL ERROR: Too Few Parameters" stands at column 1 of row 21 with the
# cursor behind it, the window title is "Quorvel", exit status 1. For a
# refused target: the error is the status line on row 1 of a blank screen,
# exit status 9. For an unsafe entry name met by a pattern: the refusal on
# row 2 below the status line, the cursor below it, exit status 9; a warning
# of the standard error there too.
#
# The Linux build keeps the terminal's history: nothing is cleared and the
# title stays; everything follows the old text line after line, the cursor
# at the start of the row below. For an update: the status line is
# rewritten in place, so no "Copying" line stays, while each replaced or
# added name stays on a row of its own, followed by the summary line and the
# elapsed time. For EXPORT: each Skipping line stays on a row of its own.
#
# On both, LIST writes plain lines below what the screen held.
#
# Exits 77 (skipped) when tmux is missing.
set -u

program=${1:?usage: terminal_test.sh PROGRAM [--wine]}
wine=${2:-}

if ! command -v tmux >/dev/null 2>&1; then
  echo "skipped: tmux is not installed"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-terminal-XXXXXX")
runs=0
socket="quorvel-terminal-$$-0"
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

cp "$program" "$scratch/"
copy="$scratch/$(basename "$program")"
runner=""
if [ "$wine" = "--wine" ]; then
  export WINEDEBUG=-all
  export WINEPREFIX="${WINEPREFIX:-/tmp/quorvel-e2e-wine-$(id -u)}"
  runner="wine"
  # A fixed address layout: see cmake/wine-runner.sh.
  setarch "$(uname -m)" -R true 2>/dev/null && runner="setarch $(uname -m) -R wine"
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs the program with the given arguments in a fresh pane, started in the
# scratch folder that holds it (so both systems' rules for relative names
# find the same files), and leaves the pane's text in $screen, its cursor in $cursor
# ("column,row", 0-based), its title in $title and the exit status in
# $status.
run_in_pane() {
  rm -f "$scratch/status"
  {
    echo "for i in \$(seq 30); do echo 'LEFT OVER TEXT LEFT OVER TEXT'; done"
    echo "cd '$scratch'"
    printf '%s' "$runner '$copy'"
    for argument in "$@"; do printf " '%s'" "$argument"; done
    echo
    echo "echo \$? > '$scratch/status'"
    echo "sleep 300"
  } > "$scratch/pane.sh"
  # A server of its own for each run: a new session right after killing the
  # last server on the same socket can meet that server going away.
  tmux -L "$socket" kill-server >/dev/null 2>&1
  runs=$((runs + 1))
  socket="quorvel-terminal-$$-$runs"
  tmux -L "$socket" -f /dev/null new-session -d -x 100 -y 30 -s quorvel "sh '$scratch/pane.sh'"
  for _ in $(seq 600); do
    [ -s "$scratch/status" ] && break
    sleep 0.1
  done
  status=$(cat "$scratch/status" 2>/dev/null || echo "none (no end within 60 s)")
  screen=$(tmux -L "$socket" capture-pane -p -t quorvel)
  cursor=$(tmux -L "$socket" display -p -t quorvel '#{cursor_x},#{cursor_y}')
  title=$(tmux -L "$socket" display -p -t quorvel '#{pane_title}')
}

# Row N of the screen, blanks at its end dropped. Under Wine a cell that
# holds character code 0 is drawn as "?" (a real Windows console shows it
# blank), so there trailing "?" count as blanks too.
row() {
  local text
  text=$(printf '%s\n' "$screen" | sed -n "${1}p")
  if [ -n "$runner" ]; then
    text=$(printf '%s' "$text" | sed 's/[ ?]*$//')
  else
    text=$(printf '%s' "$text" | sed 's/ *$//')
  fi
  printf '%s' "$text"
}

expect_row() {
  local actual
  actual=$(row "$1")
  [ "$actual" = "$2" ] || fail "row $1: expected [$2], got [$actual]"
}

expect_blank_rows() {
  for r in $(seq "$1" "$2"); do expect_row "$r" ""; done
}

show_screen() {
  echo "--- screen (status $status, cursor $cursor, title $title) ---"
  printf '%s\n' "$screen"
  echo "---"
}

# The usage text after the banner (rows 5 to 20 on a screen).
usage_body=(
  ""
  "Usage       : Quorvel <TargetFile> <[+,-,@]FileList>"
  ""
  "TargetFile  : EA TAR archive to update."
  "            : \"COMPRESS\" in place of TAR Archive compresses file list"
  "FileList    : List of files to add to TargetFile"
  "            : \"+\" forces compression of all new TargetFile updates"
  "            : \"-\" extracts listed file"
  "            : \"@\" denotes a list file"
  ""
  "Examples:"
  "Quorvel plrdata.viv 0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin"
  "Quorvel plrdata.viv @newfiles.txt"
  "Quorvel plrdata.viv +0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin"
  "Quorvel plrdata.viv -@exfiles.txt"
  "Quorvel COMPRESS 0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin"
)

# The rows that follow the last row of the old text, blanks at their ends
# dropped, one a line; and the row the first of them is on.
rows_after_old_text() {
  local last
  last=$(printf '%s\n' "$screen" | grep -n "LEFT OVER TEXT" | tail -1 | cut -d: -f1)
  printf '%s\n' "$screen" | sed -n "$((${last:-0} + 1)),\$p" | sed 's/ *$//'
}
first_row_after_old_text() {
  local last
  last=$(printf '%s\n' "$screen" | grep -n "LEFT OVER TEXT" | tail -1 | cut -d: -f1)
  echo $((${last:-0} + 1))
}

# Expects the rows after the old text to begin with the given lines, and
# the cursor at the start of the row after the last of them (Linux).
expect_lines_after_old_text() {
  local expected actual first
  expected=$(printf '%s\n' "$@")
  actual=$(rows_after_old_text | head -n $#)
  [ "$actual" = "$expected" ] || fail "lines after the old text: expected
$expected
got
$actual"
  printf '%s\n' "$screen" | grep -q "LEFT OVER TEXT" || fail "the old text was cleared"
  first=$(first_row_after_old_text)
  # cursor rows are 0-based: the row after the last line is first + $# - 1.
  local expected_cursor="0,$((first + $# - 1))"
  [ "$cursor" = "$expected_cursor" ] || fail "cursor: expected $expected_cursor, got $cursor"
  [ "$title" != "Quorvel" ] || fail "the window title was set"
}

# Entries "ok", "../up" and "z", one byte each.
write_unsafe_archive() {
  printf 'BIGF\0\0\0\x36\0\0\0\x03\0\0\0\x33\0\0\0\x33\0\0\0\x01ok\0\0\0\0\x34\0\0\0\x01../up\0\0\0\0\x35\0\0\0\x01z\000123' \
    > "$scratch/u.viv"
}

# --- Windows: the screen laid out by the program -------------------------------
windows_checks() {
  # No arguments: usage and the first argument error.
  run_in_pane
  [ "$status" = "1" ] || fail "exit status: expected 1, got $status"
  for r in 1 2 3 4; do
    [ -n "$(row $r)" ] || fail "banner row $r is blank"
  done
  for i in "${!usage_body[@]}"; do expect_row $((i + 5)) "${usage_body[$i]}"; done
  expect_row 21 "QUORVEL ERROR: Too Few Parameters"
  expect_blank_rows 22 30
  # A Windows console program leaves the cursor behind its last text.
  [ "$cursor" = "33,20" ] || fail "cursor: expected 33,20, got $cursor"
  [ "$title" = "Quorvel" ] || fail "title: expected Quorvel, got [$title]"
  [ "$failures" -eq 0 ] || show_screen

  # A refused target: the error on the status line.
  before=$failures
  run_in_pane "~0temp.viv" "a.fsh"
  [ "$status" = "9" ] || fail "exit status: expected 9, got $status"
  expect_row 1 "QUORVEL ERROR: Reserved Target Name"
  expect_blank_rows 2 30
  [ "$failures" -eq "$before" ] || show_screen

  # An unsafe entry name: reported below the status line, kept in view.
  before=$failures
  write_unsafe_archive
  run_in_pane "u.viv" "-*"
  [ "$status" = "9" ] || fail "unsafe name: exit status: expected 9, got $status"
  expect_row 1 "Extracting z"
  expect_row 2 "QUORVEL ERROR: Unsafe Entry Name ../up"
  expect_blank_rows 3 30
  [ "$cursor" = "0,2" ] || fail "unsafe name: cursor: expected 0,2, got $cursor"
  [ "$failures" -eq "$before" ] || show_screen

  # A warning: below the status line too, where later status lines leave it.
  before=$failures
  run_in_pane "u.viv" "-nothere" "ok"
  [ "$status" = "0" ] || fail "warning: exit status: expected 0, got $status"
  expect_row 1 "Extracting ok"
  expect_row 2 "quorvel: warning: nothere: no entry of that name in U.VIV"
  expect_blank_rows 3 30
  [ "$cursor" = "0,2" ] || fail "warning: cursor: expected 0,2, got $cursor"
  [ "$failures" -eq "$before" ] || show_screen
}

# --- Linux: no arguments, a refused target, an unsafe name, an update ---------
linux_checks() {
  local before
  # No arguments: the same lines as on a pipe, below the old text.
  run_in_pane
  [ "$status" = "1" ] || fail "exit status: expected 1, got $status"
  mapfile -t usage_lines < <(cd "$scratch" && "$copy" 2>/dev/null)
  [ "${usage_lines[-1]:-}" = "QUORVEL ERROR: Too Few Parameters" ] || fail "piped: [${usage_lines[-1]:-}]"
  expect_lines_after_old_text "${usage_lines[@]}"
  [ "$failures" -eq 0 ] || show_screen

  # A refused target, then an unsafe name met by a pattern.
  before=$failures
  run_in_pane "~0temp.viv" "a.fsh"
  [ "$status" = "9" ] || fail "exit status: expected 9, got $status"
  expect_lines_after_old_text "QUORVEL ERROR: Reserved Target Name"
  [ "$failures" -eq "$before" ] || show_screen

  before=$failures
  write_unsafe_archive
  run_in_pane "u.viv" "-*"
  [ "$status" = "9" ] || fail "unsafe name: exit status: expected 9, got $status"
  expect_lines_after_old_text "Extracting ok" "QUORVEL ERROR: Unsafe Entry Name ../up" "Extracting z" \
    "2 extracted"
  [ "$failures" -eq "$before" ] || show_screen

  # A warning of the standard error takes a line of its own among them.
  before=$failures
  run_in_pane "u.viv" "-nothere" "ok"
  [ "$status" = "0" ] || fail "warning: exit status: expected 0, got $status"
  expect_lines_after_old_text "Extracting ok" "quorvel: warning: nothere: no entry of that name in u.viv" \
    "1 extracted"
  [ "$failures" -eq "$before" ] || show_screen

  # An update: entries "a", "b" and "c", one byte each; "b" is replaced,
  # "n" added. The Copying lines are rewritten, the others stay.
  before=$failures
  printf 'BIGF\0\0\0\x31\0\0\0\x03\0\0\0\x2e\0\0\0\x2e\0\0\0\x01a\0\0\0\0\x2f\0\0\0\x01b\0\0\0\0\x30\0\0\0\x01c\000123' \
    > "$scratch/up.viv"
  printf 'new b' > "$scratch/b"
  printf 'new n' > "$scratch/n"
  run_in_pane "up.viv" "b" "n"
  [ "$status" = "0" ] || fail "update: exit status: expected 0, got $status"
  mapfile -t update_lines < <(rows_after_old_text | head -n 4)
  [ "${update_lines[0]:-}" = "Importing b" ] || fail "update: row 1: [${update_lines[0]:-}]"
  [ "${update_lines[1]:-}" = "Adding n" ] || fail "update: row 2: [${update_lines[1]:-}]"
  [ "${update_lines[2]:-}" = "1 replaced, 1 added, 0 compressed, 2 copied" ] ||
    fail "update: summary row: [${update_lines[2]:-}]"
  [[ "${update_lines[3]:-}" =~ ^Import\ Completed\.\.\.\ +[0-9]+\.[0-9]{3}\ seconds$ ]] ||
    fail "update: elapsed row: [${update_lines[3]:-}]"
  printf '%s\n' "$screen" | grep -q "Copying" && fail "update: a Copying line stayed"
  printf '%s\n' "$screen" | grep -q "LEFT OVER TEXT" || fail "update: the old text was cleared"
  [ "$cursor" = "0,$(($(first_row_after_old_text) + 3))" ] || fail "update: cursor: got $cursor"
  [ "$failures" -eq "$before" ] || show_screen

  # EXPORT of a shape file whose first picture is in no format it decodes:
  # each Skipping line stays on a row of its own, the Exporting line is
  # rewritten by the count.
  before=$failures
  printf 'SHPI\x64\0\0\0\x03\0\0\0G264lone\x28\0\0\0ltwo\x3c\0\0\0lthr\x50\0\0\0\x79\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0\0ABCD\x77\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0\0ABCD\x7d\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0\0ABCD' \
    > "$scratch/s.fsh"
  run_in_pane "EXPORT" "s.fsh"
  [ "$status" = "0" ] || fail "EXPORT: exit status: expected 0, got $status"
  expect_lines_after_old_text "Skipping s/000-lone: format 0x79" "Skipping s/001-ltwo: format 0x77" \
    "Exported 1 pictures, skipped 2"
  printf '%s\n' "$screen" | grep -q "Exporting" && fail "EXPORT: an Exporting line stayed"
  [ "$failures" -eq "$before" ] || show_screen
}

if [ -n "$runner" ]; then windows_checks; else linux_checks; fi

# --- LIST: plain lines below what the screen held, nothing cleared ------------
before=$failures
# A BIGF archive with one entry "x" holding "1".
printf 'BIGF\0\0\0\x1b\0\0\0\x01\0\0\0\x1a\0\0\0\x1a\0\0\0\x01x\0001' > "$scratch/t.viv"
run_in_pane "LIST" "t.viv"
[ "$status" = "0" ] || fail "LIST exit status: expected 0, got $status"
printf '%s\n' "$screen" | grep -q "LEFT OVER TEXT" || fail "LIST cleared the screen"
listing=$(printf '%s\n' "$screen" | grep -n -e "^t.viv: BIGF, entries 1" -e "^  26  1  -  x" | cut -d: -f1 | tr '\n' ' ')
set -- $listing
if [ $# -ne 2 ] || [ $(($2 - $1)) -ne 1 ]; then fail "LIST lines not found one below the other"; fi
last_text=$(printf '%s\n' "$screen" | grep -n "LEFT OVER TEXT" | tail -1 | cut -d: -f1)
[ -n "$last_text" ] && [ $# -ge 1 ] && [ "$1" -gt "$last_text" ] || fail "LIST lines do not follow the old text"
[ "$failures" -eq "$before" ] || show_screen

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "terminal layout as expected"
