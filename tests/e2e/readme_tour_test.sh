#!/usr/bin/env bash
# The README's tour, run command by command on copies of the bundled sample
# files, so that what it shows is what the program prints.
#
#   readme_tour_test.sh PROGRAM README SAMPLES_FOLDER
#
# The tour is the part of the README between the lines "<!-- tour -->" and
# "<!-- end of tour -->". In its ```console blocks a line "$ COMMAND" is a
# command, run by bash in one scratch folder (quorvel stands for PROGRAM),
# and the lines after it, up to the next command or the block's end, are
# what it prints on the standard output and the standard error together.
# Elapsed times ("0.012 seconds") are compared as "N seconds".
set -u

program=${1:?usage: readme_tour_test.sh PROGRAM README SAMPLES_FOLDER}
readme=${2:?usage: readme_tour_test.sh PROGRAM README SAMPLES_FOLDER}
samples=${3:?usage: readme_tour_test.sh PROGRAM README SAMPLES_FOLDER}
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-tour-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$samples"/* "$scratch"/

# The tour's commands and outputs, in order: a file per command.
awk -v folder="$scratch" '
  /^<!-- tour -->/ { in_tour = 1; next }
  /^<!-- end of tour -->/ { in_tour = 0; next }
  !in_tour { next }
  /^```console/ { in_block = 1; next }
  in_block && /^```/ { in_block = 0; next }
  !in_block { next }
  /^\$ / {
    n++
    command_file = sprintf("%s/.tour-%03d.command", folder, n)
    expected_file = sprintf("%s/.tour-%03d.expected", folder, n)
    print substr($0, 3) > command_file
    close(command_file)
    printf "" > expected_file
    next
  }
  n { print >> expected_file; close(expected_file) }
' "$readme"

normalise() { sed -E 's/[0-9]+\.[0-9]+ seconds/N seconds/'; }

commands=0
failures=0
for command_file in "$scratch"/.tour-*.command; do
  [[ -e "$command_file" ]] || break
  commands=$((commands + 1))
  command=$(cat "$command_file")
  expected=${command_file%.command}.expected
  actual=$(cd "$scratch" && quorvel() { "$program" "$@"; } && eval "$command" 2>&1)
  if ! diff <(normalise <"$expected") <(if [[ -n $actual ]]; then printf '%s\n' "$actual"; fi | normalise) >"$scratch/.diff"; then
    echo "the tour's \"\$ $command\" prints otherwise (- README, + program):"
    cat "$scratch/.diff"
    failures=$((failures + 1))
  fi
done

if [[ $commands -eq 0 ]]; then
  echo "no tour found in $readme"
  exit 1
fi
echo "tour: $commands commands, $failures printing otherwise"
[[ $failures -eq 0 ]]
