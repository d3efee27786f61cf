#!/usr/bin/env bash
# Builds Quorvel and runs every test on both platforms, one CMake preset
# after the other (CMakePresets.json names them):
#   windows  the mingw-w64 cross build, its unit tests under Wine, the
#            Windows .zip and the program's imports;
#   werror   the Release build, warnings as errors: unit tests, end-to-end
#            cases against the Linux program and the Windows program under
#            Wine, the terminal checks (tmux), the staged install, the
#            manual page, the .deb (as root also dpkg -i and -r) and each
#            benchmark once, small and untimed;
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer: the same tests
#            but the installs;
#   tsan     ThreadSanitizer: likewise;
#   fuzz     the libFuzzer targets, about 30 s each (QUORVEL_FUZZ_SECONDS),
#            when clang can build them.
# Each preset is CTest's run; this script only does what CTest cannot:
# installing the packages that are missing and setting up Wine.
#
# Run it from anywhere: bash scripts/test-all.sh
# As root, missing packages are installed with apt-get first; as an ordinary
# user the script says what to install and stops. Builds go below build-all/
# in the repository. The last line counts the tests of every preset; the
# exit status is 0 only when everything passed.
set -uo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=$REPO/build-all
JOBS=$(nproc 2>/dev/null || echo 2)
FUZZ_SECONDS=${QUORVEL_FUZZ_SECONDS:-30}
# The ordinary user that permission tests run as: root reads and writes
# everything, on Linux and under Wine alike.
NOBODY_ID=65534

umask 022
export LANG=C.UTF-8
export WINEDEBUG=-all
export HOME=${HOME:-$BUILD_ROOT}

# ---------------------------------------------------------------- packages

# The Debian packages the builds and tests use, one a line: the package, a
# command it brings (or -) and what it is for. A package counts as present
# when it is installed or its command is there (a tool installed another
# way, such as node with its own npm); only the others are installed, so
# nothing the machine already has is upgraded. "fuzz" marks packages the other presets
# do without: when they cannot be installed, only the fuzz preset is skipped.
PACKAGES=(
  "cmake                        cmake                          builds"
  "make                         make                           builds"
  "g++                          g++                            the Linux build"
  "libgtest-dev                 -                              unit and end-to-end tests (the framework as a package)"
  "googletest                   -                              Windows unit tests (the framework as source)"
  "g++-mingw-w64-x86-64-posix   x86_64-w64-mingw32-g++-posix   the Windows build"
  "wine                         wine                           running the Windows build"
  "wine64                       wineserver                     running the Windows build"
  "util-linux                   setpriv                        setpriv: permission tests as an ordinary user"
  "tmux                         tmux                           terminal checks"
  "groff-base                   groff                          manual page check"
  "man-db                       man                            manual page check"
  "dpkg-dev                     dpkg-shlibdeps                 the .deb"
  "libstb-dev                   -                              PNG reading and writing (header-only)"
  "zlib1g-dev                   -                              PNG compression and package entries (zlib)"
  "libz-mingw-w64-dev           -                              the same in the Windows build (zlib)"
  "chromium                     chromium                       PREVIEW pages opened in a browser"
  "nodejs                       node                           reading streams back with an independent decoder"
  "npm                          npm                            reading streams back with an independent decoder"
  "imagemagick                  -                              convert, the benchmark peer of EXPORT (another program named convert does not count)"
  "clang                        clang++                        fuzz"
  "libclang-rt-dev              -                              fuzz"
)

package_name() { echo "${1%% *}"; }
package_command() { local rest=${1#* }; rest=${rest#"${rest%%[! ]*}"}; echo "${rest%% *}"; }
is_optional() { [[ "${1##* }" == fuzz ]]; }

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# missing_packages required|optional: the table's packages of that kind that
# are not installed.
missing_packages() {
  local entry name command
  for entry in "${PACKAGES[@]}"; do
    name=$(package_name "$entry")
    if is_optional "$entry"; then [[ $1 == optional ]] || continue; else [[ $1 == required ]] || continue; fi
    command=$(package_command "$entry")
    installed "$name" || { [[ $command != - ]] && command -v "$command" >/dev/null 2>&1; } || echo "$name"
  done
}

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" </dev/null
}

install_packages() {
  local required optional
  required=$(missing_packages required | tr '\n' ' ')
  optional=$(missing_packages optional | tr '\n' ' ')
  if [[ -z "${required// /}" && -z "${optional// /}" ]]; then
    echo "every package is installed"
    return 0
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing: $required$optional"
    echo "install them with: sudo apt-get install --no-install-recommends $required$optional"
    [[ -z "${required// /}" ]]
    return
  fi
  echo "installing: $required$optional"
  apt-get update </dev/null || return 1
  # shellcheck disable=SC2086
  if [[ -n "${required// /}" ]]; then apt_install $required || return 1; fi
  # shellcheck disable=SC2086
  if [[ -n "${optional// /}" ]] && ! apt_install $optional; then
    echo "could not install $optional: the fuzz preset is skipped"
  fi
  return 0
}

# True when clang can build a libFuzzer program with the sanitizers.
fuzzer_links() {
  local probe status
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  status=$?
  rm -rf "$probe"
  return $status
}

# -------------------------------------------------------------------- Wine

# The prefix the test presets name (CMakePresets.json, WINEPREFIX).
WINE_ROOT=$BUILD_ROOT/wine
export WINEPREFIX=$WINE_ROOT/prefix
# The ordinary user's prefix and home; moved under /tmp by setup_wine when
# that user cannot reach the build tree (a clone in root's home).
NOBODY_ROOT=$WINE_ROOT
NOBODY_PREFIX=$NOBODY_ROOT/prefix-unprivileged
NOBODY_HOME=$NOBODY_ROOT/home-unprivileged

as_nobody() {
  setpriv --reuid=$NOBODY_ID --regid=$NOBODY_ID --clear-groups \
    env HOME="$NOBODY_HOME" WINEPREFIX="$NOBODY_PREFIX" "$@"
}

# A prefix is made once and kept; its Wine server is started to stay, and
# the system's services are brought up before any test runs, so no test's
# pipe is held open by a server or service that the test started. A server
# that is already running (left by an earlier run) is kept.
start_prefix() {
  wineserver -p 2>/dev/null
  # A fixed address layout, as the tests run Wine: see cmake/wine-runner.sh.
  local fixed_layout=()
  setarch "$(uname -m)" -R true 2>/dev/null && fixed_layout=(setarch "$(uname -m)" -R)
  "${fixed_layout[@]}" wine wineboot </dev/null >/dev/null 2>&1
}

setup_wine() {
  mkdir -p "$WINEPREFIX" || return 1
  start_prefix || return 1
  if [[ $(id -u) -eq 0 ]]; then
    # Permission tests run the program as an ordinary user, whose Wine
    # accepts only a prefix of its own.
    if ! setpriv --reuid=$NOBODY_ID --regid=$NOBODY_ID --clear-groups test -x "$WINE_ROOT"; then
      NOBODY_ROOT=/tmp/quorvel-wine-unprivileged
      NOBODY_PREFIX=$NOBODY_ROOT/prefix
      NOBODY_HOME=$NOBODY_ROOT/home
    fi
    mkdir -p "$NOBODY_PREFIX" "$NOBODY_HOME" &&
      chown $NOBODY_ID:$NOBODY_ID "$NOBODY_PREFIX" "$NOBODY_HOME" &&
      as_nobody bash -c "$(declare -f start_prefix); start_prefix" || return 1
    export QUORVEL_WINE_PREFIX_UNPRIVILEGED=$NOBODY_PREFIX
  fi
}

stop_wine() {
  [[ -d "$WINEPREFIX" ]] && wineserver -k >/dev/null 2>&1
  if [[ $(id -u) -eq 0 && -d "$NOBODY_PREFIX" ]]; then
    as_nobody wineserver -k >/dev/null 2>&1
  fi
  return 0
}

# ----------------------------------------------------------------- presets

PRESET_NAMES=()
PRESET_RESULTS=()
PRESET_SECONDS=()
TESTS_PASSED=0
TESTS_FAILED=0
FAILED=0

say() { printf '\n==== %s\n' "$*"; }

record() {
  PRESET_NAMES+=("$1")
  PRESET_RESULTS+=("$2")
  PRESET_SECONDS+=("$3")
  [[ "$2" == passed || "$2" == skipped* ]] || FAILED=1
}

# Runs CTest for a preset and adds its counts to the totals, from CTest's
# own line "100% tests passed, 0 tests failed out of 5".
run_ctest() {
  local log status counts
  log=$(mktemp)
  ctest --preset "$1" --parallel "$JOBS" </dev/null 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  counts=$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  rm -f "$log"
  if [[ -n "$counts" ]]; then
    TESTS_FAILED=$((TESTS_FAILED + ${counts% *}))
    TESTS_PASSED=$((TESTS_PASSED + ${counts#* } - ${counts% *}))
  elif [[ $status -ne 0 ]]; then
    TESTS_FAILED=$((TESTS_FAILED + 1))
  fi
  return "$status"
}

# preset NAME [CONFIGURE OPTIONS...]: configures, builds and tests one
# preset. A build that fails counts as one failed test.
preset() {
  local name=$1 start=$SECONDS
  shift
  say "preset $name: configure and build"
  if ! cmake --preset "$name" "$@" </dev/null || ! cmake --build --preset "$name" --parallel "$JOBS" </dev/null; then
    TESTS_FAILED=$((TESTS_FAILED + 1))
    record "$name" "FAILED: build" $((SECONDS - start))
    return 1
  fi
  say "preset $name: tests"
  if run_ctest "$name"; then
    record "$name" passed $((SECONDS - start))
  else
    record "$name" "FAILED: tests" $((SECONDS - start))
  fi
}

summary() {
  say "Summary ($JOBS cores, builds in $BUILD_ROOT)"
  local i
  for i in "${!PRESET_NAMES[@]}"; do
    printf '  %-24s %-36s %5ss\n' "${PRESET_NAMES[$i]}" "${PRESET_RESULTS[$i]}" "${PRESET_SECONDS[$i]}"
  done
  printf '  %-24s %-36s %5ss\n' total "$([[ $FAILED -eq 0 ]] && echo passed || echo FAILED)" "$SECONDS"
  echo "$TESTS_PASSED passed, $TESTS_FAILED failed"
}

main() {
  echo "Quorvel: every test on both platforms, $JOBS cores, builds in $BUILD_ROOT"
  mkdir -p "$BUILD_ROOT"
  trap stop_wine EXIT

  say "packages"
  if ! install_packages; then
    TESTS_FAILED=$((TESTS_FAILED + 1))
    record packages FAILED 0
    summary
    exit 1
  fi

  say "Wine prefixes"
  if ! setup_wine; then
    # The Windows tests then fail in their presets.
    echo "could not set up Wine"
    TESTS_FAILED=$((TESTS_FAILED + 1))
    record "Wine prefixes" FAILED 0
  fi

  # The Windows program comes first: the werror preset's end-to-end cases
  # also run it.
  preset windows
  preset werror
  preset asan
  preset tsan
  if command -v clang++ >/dev/null 2>&1 && fuzzer_links; then
    preset fuzz -DQUORVEL_FUZZ_SECONDS="$FUZZ_SECONDS"
  else
    record fuzz "skipped: no clang with libFuzzer" 0
  fi

  summary
  exit $FAILED
}

main "$@"
