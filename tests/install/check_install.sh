#!/usr/bin/env bash
# Checks of the installed program and of the packages, run by CTest:
#
#   check_install.sh CHECK SOURCE_FOLDER BUILD_FOLDER
#
# CHECK is one of
#   staged      a staged install (DESTDIR) holds exactly the program, its
#               manual page and the copyright file, and the installed program
#               works from another folder without writing beside itself;
#   man         the staged manual page: no warning from groff, man shows it
#               (needs the staged install);
#   deb         the package target builds a .deb holding exactly the program,
#               the manual page and the copyright file, at the project version;
#   deb-dpkg    as root: the .deb installs with dpkg -i, works from another
#               folder, shows its manual page and goes with dpkg -r without a
#               trace (needs the .deb); skipped (77) for other users;
#   imports     the Windows programs need only system libraries;
#   zip         the Windows package target builds a .zip holding quorvel.exe,
#               the README (with docs/manual.md) and the licence in one
#               folder, and the program in it runs under Wine.
set -uo pipefail

check=${1:?usage: check_install.sh CHECK SOURCE_FOLDER BUILD_FOLDER}
REPO=${2:?source folder}
BUILD=${3:?build folder}
STAGE_ROOT=$BUILD/staged-install
SKIPPED=77

umask 022

# The project version, the one place it is set.
project_version() {
  sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' "$REPO/CMakeLists.txt"
}

# check_run_from_another_folder COMMAND...: runs the program (COMMAND...) in
# a new folder far from it, on the sample files there by relative names: a
# new archive, an update that replaces and appends, an extraction and
# compress in place. Says what went wrong; true when each step did its work.
check_run_from_another_folder() {
  local work status=0
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-installed-XXXXXX")
  cp "$REPO"/samples/* "$work"/
  (
    cd "$work" || exit 1
    fail() { echo "installed program: $*"; exit 1; }
    "$@" sample.viv +car.fsh readme.txt >/dev/null || fail "a new archive: exit status $?"
    local archive
    archive=$(ls | grep -ix sample.viv | head -n 1)
    [[ -n "$archive" ]] || fail "no new archive in the folder it was started in"
    cp car_new.fsh car.fsh
    "$@" sample.viv car.fsh helmet.fsh >/dev/null || fail "the update: exit status $?"
    grep -q helmet.fsh "$archive" || fail "the update did not append helmet.fsh"
    rm readme.txt
    "$@" sample.viv -readme.txt >/dev/null || fail "the extraction: exit status $?"
    cmp -s readme.txt "$REPO/samples/readme.txt" || fail "readme.txt was not extracted as stored"
    "$@" COMPRESS helmet.fsh >/dev/null || fail "COMPRESS: exit status $?"
    [[ $(od -A n -N 2 -t x1 helmet.fsh) == " 10 fb" ]] || fail "helmet.fsh was not compressed"
    [[ ! -e "~0temp.viv" ]] || fail "the temporary archive was left behind"
  ) || status=1
  rm -rf "$work"
  return $status
}

# Every file below a folder with its checksum, for a before-and-after view.
tree_state() {
  (cd "$1" && find . -type f -exec md5sum {} + | sort -k 2)
}

# same_files WHAT ACTUAL EXPECTED: true when the two lists agree, else says so.
same_files() {
  [[ "$2" == "$3" ]] && return 0
  echo "$1 files: $2"
  echo "expected:   $3"
  return 1
}

check_staged() {
  rm -rf "$STAGE_ROOT"
  DESTDIR=$STAGE_ROOT cmake --install "$BUILD" --prefix /usr/local || return 1
  local program=$STAGE_ROOT/usr/local/bin/quorvel status=0 installed
  installed=$(cd "$STAGE_ROOT" && find . -type f | sort | tr '\n' ' ')
  same_files installed "${installed% }" \
    "./usr/local/bin/quorvel ./usr/local/share/doc/quorvel/copyright ./usr/local/share/man/man1/quorvel.1" ||
    return 1
  local before after
  before=$(tree_state "$STAGE_ROOT")
  check_run_from_another_folder "$program" || status=1
  after=$(tree_state "$STAGE_ROOT")
  if [[ "$before" != "$after" ]]; then
    echo "the run changed the installed tree:"
    diff <(echo "$before") <(echo "$after")
    status=1
  fi
  local banner
  banner=$("$program" | head -n 1)
  [[ "$banner" == *" $(project_version),"* ]] || { echo "banner without version $(project_version): $banner"; status=1; }
  [[ $status -eq 0 ]] && echo "installed program works from another folder and wrote nothing beside itself"
  return $status
}

check_man() {
  local page=$STAGE_ROOT/usr/local/share/man/man1/quorvel.1 warnings shown section
  [[ -f "$page" ]] || { echo "no manual page at $page"; return 1; }
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [[ -z "$warnings" ]] || { echo "groff warns:"; echo "$warnings"; return 1; }
  shown=$(MANWIDTH=80 man -l "$page" 2>&1) || { echo "$shown"; return 1; }
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$shown" || { echo "man shows no $section section"; return 1; }
  done
  grep -q "quorvel $(project_version)" <<<"$shown" || { echo "the page does not carry version $(project_version)"; return 1; }
  echo "manual page: groff reports nothing, man shows $(wc -l <<<"$shown") lines"
}

# The one package of a kind in the build folder; empty when there is none.
package_file() {
  ls "$BUILD"/$1 2>/dev/null | head -n 1
}

check_deb() {
  rm -f "$BUILD"/quorvel_*.deb
  cmake --build "$BUILD" --target package || return 1
  local deb files version
  deb=$(package_file 'quorvel_*.deb')
  [[ -n "$deb" ]] || { echo "no .deb was built"; return 1; }
  echo "built $(basename "$deb")"
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
  same_files package "${files% }" \
    "./usr/bin/quorvel ./usr/share/doc/quorvel/copyright ./usr/share/man/man1/quorvel.1.gz" || return 1
  version=$(dpkg-deb -f "$deb" Version)
  [[ "$version" == "$(project_version)" ]] || { echo "package version $version, project $(project_version)"; return 1; }
  dpkg-deb -c "$deb"
}

check_deb_dpkg() {
  [[ $(id -u) -eq 0 ]] || { echo "skipped: dpkg -i needs root"; return $SKIPPED; }
  local deb status=0 shown left
  deb=$(package_file 'quorvel_*.deb')
  [[ -n "$deb" ]] || { echo "no .deb in $BUILD"; return 1; }
  dpkg -i "$deb" || return 1
  [[ $(command -v quorvel) == /usr/bin/quorvel ]] || { echo "quorvel is not /usr/bin/quorvel"; status=1; }
  check_run_from_another_folder quorvel || status=1
  if [[ -f /usr/share/man/man1/quorvel.1.gz ]]; then
    shown=$(MANWIDTH=80 man quorvel 2>&1)
    grep -q "^NAME" <<<"$shown" || { echo "man quorvel shows no page: $shown"; status=1; }
  else
    # Some minimal images tell dpkg to leave out every manual page.
    echo "note: dpkg left /usr/share/man out on this machine; man quorvel not checked"
  fi
  dpkg -r quorvel || status=1
  for left in /usr/bin/quorvel /usr/share/man/man1/quorvel.1.gz /usr/share/doc/quorvel/copyright; do
    [[ ! -e "$left" ]] || { echo "left after dpkg -r: $left"; status=1; }
  done
  [[ $status -eq 0 ]] && echo "the package installed, worked from another folder and was removed"
  return $status
}

check_imports() {
  local exe dlls foreign status=0
  for exe in "$BUILD/quorvel.exe" "$BUILD/tests/quorvel_tests.exe"; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
    echo "$(basename "$exe") imports: $dlls"
    foreign=$(tr ' ' '\n' <<<"$dlls" |
      grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|ws2_32|ucrtbase|api-ms-win-.*)\.dll$' | grep -v '^$')
    if [[ -n "$foreign" ]]; then
      echo "$(basename "$exe") needs libraries beside it: $foreign"
      status=1
    fi
  done
  return $status
}

check_zip() {
  rm -f "$BUILD"/quorvel-*.zip
  cmake --build "$BUILD" --target package || return 1
  local zip top files unpacked status=0 banner
  zip=$(package_file 'quorvel-*.zip')
  [[ -n "$zip" ]] || { echo "no .zip was built"; return 1; }
  top=quorvel-$(project_version)-win64
  files=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
  same_files zip "${files% }" "$top/LICENSE.txt $top/README.md $top/docs/ $top/docs/manual.md $top/quorvel.exe" || return 1
  echo "$(basename "$zip"): ${files% }"
  unpacked=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-zip-XXXXXX")
  (cd "$unpacked" && cmake -E tar xf "$zip") || status=1
  cmp -s "$unpacked/$top/LICENSE.txt" "$REPO/LICENSE" || { echo "LICENSE.txt differs from LICENSE"; status=1; }
  # A fixed address layout: see cmake/wine-runner.sh.
  local runner=(wine)
  setarch "$(uname -m)" -R true 2>/dev/null && runner=(setarch "$(uname -m)" -R wine)
  banner=$(cd / && "${runner[@]}" "$unpacked/$top/quorvel.exe" </dev/null 2>/dev/null | head -n 1)
  [[ "$banner" == *" $(project_version),"* ]] || { echo "quorvel.exe from the zip: banner [$banner]"; status=1; }
  rm -rf "$unpacked"
  return $status
}

case $check in
  staged) check_staged ;;
  man) check_man ;;
  deb) check_deb ;;
  deb-dpkg) check_deb_dpkg ;;
  imports) check_imports ;;
  zip) check_zip ;;
  *) echo "unknown check $check"; exit 2 ;;
esac
