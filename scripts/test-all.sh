#!/usr/bin/env bash
# Builds Quorvel and runs every test on both platforms:
#   1. the Windows cross build (mingw-w64) and its unit tests under Wine;
#   2. the native Release build, warnings as errors, with its unit tests and
#      the end-to-end cases against both the Linux program and the Windows
#      program under Wine; each benchmark then runs once on a small scale,
#      untimed, so that one that no longer does its work fails the run;
#   3. a build with AddressSanitizer and UndefinedBehaviorSanitizer running
#      the same tests;
#   4. a build with ThreadSanitizer running the unit and end-to-end tests
#      (the parallel compression runs at several thread counts there);
#   5. the fuzz targets, about 30 seconds each, when clang is there;
#   6. the installed program: a staged install (DESTDIR) run from another
#      folder, the manual page through groff and man, the .deb (its file
#      list, and as root dpkg -i and dpkg -r), the Windows .zip's contents.
#
# Run it from anywhere: bash scripts/test-all.sh
# As root, tools that are missing are installed with apt-get first; as an
# ordinary user the script says what to install and stops.
#
# Builds go below build-all/ in the repository (QUORVEL_BUILD_ROOT moves
# them). The exit status is 0 only when every stage passed.
set -uo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${QUORVEL_BUILD_ROOT:-$REPO/build-all}
JOBS=$(nproc 2>/dev/null || echo 2)
FUZZ_SECONDS=${QUORVEL_FUZZ_SECONDS:-30}
# The ordinary user that permission tests run as: root reads and writes
# everything, on Linux and under Wine alike.
NOBODY_ID=65534

umask 022
export LANG=C.UTF-8
export WINEDEBUG=-all
export HOME=${HOME:-$BUILD_ROOT}

# ---------------------------------------------------------------- reporting

STAGE_NAMES=()
STAGE_RESULTS=()
STAGE_SECONDS=()
FAILED=0

say() { printf '\n==== %s\n' "$*"; }

# stage NAME COMMAND...: runs the command as one stage and records its result.
stage() {
  local name=$1
  shift
  say "$name"
  local start=$SECONDS
  "$@"
  local status=$?
  STAGE_NAMES+=("$name")
  STAGE_SECONDS+=($((SECONDS - start)))
  if [[ $status -eq 0 ]]; then
    STAGE_RESULTS+=("passed")
  else
    STAGE_RESULTS+=("FAILED ($status)")
    FAILED=1
  fi
  return $status
}

# skip NAME REASON: records a stage that could not run.
skip() {
  STAGE_NAMES+=("$1")
  STAGE_SECONDS+=(0)
  STAGE_RESULTS+=("$2")
  say "$1: $2"
}

summary() {
  say "Summary ($JOBS cores, builds in $BUILD_ROOT)"
  local i
  for i in "${!STAGE_NAMES[@]}"; do
    printf '  %-44s %-28s %5ss\n' "${STAGE_NAMES[$i]}" "${STAGE_RESULTS[$i]}" "${STAGE_SECONDS[$i]}"
  done
  printf '  %-44s %-28s %5ss\n' "total" "$([[ $FAILED -eq 0 ]] && echo passed || echo FAILED)" "$SECONDS"
  echo "ctest: $TESTS_PASSED passed, $TESTS_FAILED failed"
}

# ------------------------------------------------------------------- tools

# Each needed command with the Debian package that brings it.
REQUIRED_TOOLS=(
  "cmake:cmake"
  "make:make"
  "g++:g++"
  "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
  "wine:wine"
  "wineserver:wine64"
  "setpriv:util-linux"
  "tmux:tmux"
  "groff:groff-base"
  "man:man-db"
  "dpkg-shlibdeps:dpkg-dev"
  "chromium:chromium"
  "node:nodejs"
  "npm:npm"
)
OPTIONAL_TOOLS=("clang++:clang")

missing_packages() {
  local entry tool package
  for entry in "${REQUIRED_TOOLS[@]}"; do
    tool=${entry%%:*}
    package=${entry#*:}
    command -v "$tool" >/dev/null 2>&1 || echo "$package"
  done
  # The framework as a package for the native builds, and as source for the
  # cross build.
  compgen -G '/usr/lib/*/cmake/GTest/GTestConfig.cmake' >/dev/null || echo libgtest-dev
  [[ -f /usr/src/googletest/CMakeLists.txt ]] || echo googletest
  # The header-only PNG writer (and, for the tests, reader) of both builds.
  [[ -f /usr/include/stb/stb_image_write.h ]] || echo libstb-dev
}

missing_optional_packages() {
  command -v clang++ >/dev/null 2>&1 || { echo clang; echo libclang-rt-dev; return; }
  fuzzer_links || echo libclang-rt-dev
}

# True when clang can build a libFuzzer program with the sanitizers.
fuzzer_links() {
  local probe
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}

install_tools() {
  local missing optional
  missing=$(missing_packages | sort -u | tr '\n' ' ')
  optional=$(missing_optional_packages | sort -u | tr '\n' ' ')
  [[ -z "${missing// /}" && -z "${optional// /}" ]] && { echo "all tools present"; return 0; }
  if [[ $(id -u) -ne 0 ]]; then
    [[ -n "${optional// /}" ]] && echo "optional, for the fuzz targets: $optional"
    if [[ -n "${missing// /}" ]]; then
      echo "missing: $missing"
      echo "install them with: sudo apt-get install --no-install-recommends $missing"
      return 1
    fi
    return 0
  fi
  echo "installing: $missing $optional"
  export DEBIAN_FRONTEND=noninteractive
  if apt-get update </dev/null &&
    apt-get install -y --no-install-recommends cmake make g++ googletest libgtest-dev clang \
      libclang-rt-dev g++-mingw-w64-x86-64-posix wine64 wine util-linux tmux groff-base man-db \
      dpkg-dev libstb-dev chromium nodejs npm </dev/null; then
    return 0
  fi
  # Without the fuzzing tools the other stages still run.
  [[ -z "${missing// /}" ]] && { echo "could not install $optional: the fuzz stage is skipped"; return 0; }
  return 1
}

# -------------------------------------------------------------------- Wine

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
# pipe is held open by a server or service that the test started.
start_prefix() {
  wineserver -p &&
    wine wineboot </dev/null >/dev/null 2>&1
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

# ------------------------------------------------------------------ builds

configure_and_build() {
  local folder=$1
  shift
  cmake -S "$REPO" -B "$folder" "$@" && cmake --build "$folder" --parallel "$JOBS"
}

# Tests counted over every ctest run, for the closing line.
TESTS_PASSED=0
TESTS_FAILED=0

run_ctest() {
  local log
  log=$(mktemp)
  ctest --test-dir "$1" --output-on-failure --parallel "$JOBS" --timeout 1800 </dev/null 2>&1 |
    tee "$log"
  local status=${PIPESTATUS[0]}
  # "100% tests passed, 0 tests failed out of 5"
  local counts
  counts=$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  rm -f "$log"
  if [[ -n "$counts" ]]; then
    local failed=${counts% *} total=${counts#* }
    TESTS_FAILED=$((TESTS_FAILED + failed))
    TESTS_PASSED=$((TESTS_PASSED + total - failed))
  elif [[ $status -ne 0 ]]; then
    TESTS_FAILED=$((TESTS_FAILED + 1))
  fi
  return "$status"
}

WINDOWS_BUILD=$BUILD_ROOT/windows
NATIVE_BUILD=$BUILD_ROOT/native
SANITIZE_BUILD=$BUILD_ROOT/sanitize
THREAD_SANITIZE_BUILD=$BUILD_ROOT/sanitize-thread
FUZZ_BUILD=$BUILD_ROOT/fuzz

build_windows() {
  configure_and_build "$WINDOWS_BUILD" -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON -DQUORVEL_BENCH=OFF || return 1
  check_windows_imports
}

# The Windows programs must run on their own: only system libraries.
check_windows_imports() {
  local exe dlls foreign status=0
  for exe in "$WINDOWS_BUILD/quorvel.exe" "$WINDOWS_BUILD/tests/quorvel_tests.exe"; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
    echo "$(basename "$exe") imports: $dlls"
    foreign=$(tr ' ' '\n' <<<"$dlls" | grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|ws2_32|ucrtbase|api-ms-win-.*)\.dll$' | grep -v '^$')
    if [[ -n "$foreign" ]]; then
      echo "$(basename "$exe") needs libraries beside it: $foreign"
      status=1
    fi
  done
  return $status
}

# The Windows program for the end-to-end cases is given on every configure,
# empty when there is none, so no earlier run's setting lingers in the cache.
build_native() {
  configure_and_build "$NATIVE_BUILD" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON \
    -DQUORVEL_WINDOWS_EXE="$1"
}

build_sanitize() {
  configure_and_build "$SANITIZE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON \
    -DQUORVEL_WERROR=ON -DQUORVEL_BENCH=OFF
}

build_thread_sanitize() {
  configure_and_build "$THREAD_SANITIZE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_SANITIZE_THREAD=ON -DQUORVEL_WERROR=ON -DQUORVEL_BENCH=OFF
}

# Every benchmark once, small and untimed: the codec on a fresh corpus, the
# whole program at each thread count with one run apiece, the update's
# scaling part of the rebuild benchmark, one round of IMPORT beside the
# update, the memory of decoding streams that declare 1 GiB, and EXPORT of
# one shape file beside convert. Each checks its own results.
run_benchmarks() {
  local scratch status
  scratch=$(mktemp -d) || return 1
  mkdir "$scratch/corpus" "$scratch/scaling" "$scratch/rebuild" "$scratch/import" "$scratch/ratio" &&
    "$NATIVE_BUILD/bench/make-corpus" "$scratch/corpus" &&
    "$NATIVE_BUILD/bench/quorvel-bench" "$scratch/corpus"/* &&
    "$NATIVE_BUILD/bench/ratio-bench" "$scratch/ratio" --runs=1 &&
    "$NATIVE_BUILD/bench/thread-scaling" "$scratch/scaling" --runs=1 &&
    "$NATIVE_BUILD/bench/rebuild-bench" "$scratch/rebuild" scaling &&
    "$NATIVE_BUILD/bench/import-bench" "$scratch/import" --runs=1 &&
    "$NATIVE_BUILD/bench/decode-memory" "$scratch/decode" &&
    "$NATIVE_BUILD/bench/export-bench" "$scratch" --rounds=1 --files=1
  status=$?
  rm -rf "$scratch"
  return $status
}

# A race that ThreadSanitizer reports fails the run (exit 66) instead of only
# being printed.
run_thread_sanitize_tests() {
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" run_ctest "$THREAD_SANITIZE_BUILD"
}

fuzz_targets() {
  local source
  for source in "$REPO"/tests/fuzz/*/*_fuzz.cpp; do
    [[ -f "$source" ]] && basename "$source" .cpp
  done
}

build_fuzz() {
  local targets
  mapfile -t targets < <(fuzz_targets)
  [[ ${#targets[@]} -gt 0 ]] || { echo "no fuzz targets"; return 0; }
  # No warnings as errors here: this build is for finding faults, and the
  # other compiler's warnings are judged by the builds above.
  CC=clang CXX=clang++ cmake -S "$REPO" -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_FUZZ=ON -DQUORVEL_BENCH=OFF || return 1
  cmake --build "$FUZZ_BUILD" --parallel "$JOBS" --target "${targets[@]}"
}

# Each target runs for FUZZ_SECONDS from a corpus kept in the build tree,
# seeded from tests/fuzz/corpus/<target> when there is one.
run_fuzz() {
  local target status=0
  for target in $(fuzz_targets); do
    local corpus=$FUZZ_BUILD/corpus/$target seeds=$REPO/tests/fuzz/corpus/$target
    local artifacts=$FUZZ_BUILD/artifacts/$target/
    mkdir -p "$corpus" "$artifacts"
    local folders=("$corpus")
    [[ -d "$seeds" ]] && folders+=("$seeds")
    echo "-- $target for ${FUZZ_SECONDS}s"
    if ! "$FUZZ_BUILD/tests/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "${folders[@]}" </dev/null; then
      echo "$target found a failure; the input is in $artifacts"
      status=1
    fi
  done
  return $status
}

# ------------------------------------------------- installs and packages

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
    [[ -f SAMPLE.Viv ]] || fail "no SAMPLE.Viv in the folder it was started in"
    cp car_new.fsh car.fsh
    "$@" sample.viv car.fsh helmet.fsh >/dev/null || fail "the update: exit status $?"
    grep -q helmet.fsh SAMPLE.Viv || fail "the update did not append helmet.fsh"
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

STAGE_ROOT=$BUILD_ROOT/staged-install

# Installs the native build into a staging folder and runs the installed
# program from another folder: the names are those of its current folder,
# and nothing is written beside the program.
check_staged_install() {
  rm -rf "$STAGE_ROOT"
  DESTDIR=$STAGE_ROOT cmake --install "$NATIVE_BUILD" --prefix /usr/local || return 1
  local program=$STAGE_ROOT/usr/local/bin/quorvel status=0
  local expected="./usr/local/bin/quorvel ./usr/local/share/doc/quorvel/copyright ./usr/local/share/man/man1/quorvel.1"
  local installed
  installed=$(cd "$STAGE_ROOT" && find . -type f | sort | tr '\n' ' ')
  if [[ "${installed% }" != "$expected" ]]; then
    echo "installed files: ${installed% }"
    echo "expected:        $expected"
    return 1
  fi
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

# The installed manual page: no warning from groff, and man shows it.
check_man_page() {
  local page=$STAGE_ROOT/usr/local/share/man/man1/quorvel.1 warnings
  [[ -f "$page" ]] || { echo "no manual page at $page"; return 1; }
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [[ -z "$warnings" ]] || { echo "groff warns:"; echo "$warnings"; return 1; }
  local shown
  shown=$(MANWIDTH=80 man -l "$page" 2>&1) || { echo "$shown"; return 1; }
  local section
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$shown" || { echo "man shows no $section section"; return 1; }
  done
  grep -q "quorvel $(project_version)" <<<"$shown" || { echo "the page does not carry version $(project_version)"; return 1; }
  echo "manual page: groff reports nothing, man shows $(wc -l <<<"$shown") lines"
}

# The .deb: built by the package target, holding exactly the program, the
# manual page and the copyright file, at the project version.
DEB=""
check_deb() {
  rm -f "$NATIVE_BUILD"/quorvel_*.deb
  cmake --build "$NATIVE_BUILD" --target package || return 1
  local deb
  deb=$(ls "$NATIVE_BUILD"/quorvel_*.deb 2>/dev/null | head -n 1)
  [[ -n "$deb" ]] || { echo "no .deb was built"; return 1; }
  DEB=$deb
  echo "built $(basename "$deb")"
  local files expected="./usr/bin/quorvel ./usr/share/doc/quorvel/copyright ./usr/share/man/man1/quorvel.1.gz"
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
  if [[ "${files% }" != "$expected" ]]; then
    echo "package files: ${files% }"
    echo "expected:      $expected"
    return 1
  fi
  local version
  version=$(dpkg-deb -f "$deb" Version)
  [[ "$version" == "$(project_version)" ]] || { echo "package version $version, project $(project_version)"; return 1; }
  dpkg-deb -c "$deb"
}

# The .deb installed (as root): quorvel is /usr/bin/quorvel, works from
# another folder, man shows its page; then it is removed without a trace.
check_deb_install() {
  dpkg -i "$DEB" || return 1
  local status=0
  [[ $(command -v quorvel) == /usr/bin/quorvel ]] || { echo "quorvel is not /usr/bin/quorvel"; status=1; }
  check_run_from_another_folder quorvel || status=1
  if [[ -f /usr/share/man/man1/quorvel.1.gz ]]; then
    local shown
    shown=$(MANWIDTH=80 man quorvel 2>&1)
    grep -q "^NAME" <<<"$shown" || { echo "man quorvel shows no page: $shown"; status=1; }
  else
    # Some minimal images tell dpkg to leave out every manual page.
    echo "note: dpkg left /usr/share/man out on this machine; man quorvel not checked"
  fi
  dpkg -r quorvel || status=1
  local left
  for left in /usr/bin/quorvel /usr/share/man/man1/quorvel.1.gz /usr/share/doc/quorvel/copyright; do
    [[ ! -e "$left" ]] || { echo "left after dpkg -r: $left"; status=1; }
  done
  [[ $status -eq 0 ]] && echo "the package installed, worked from another folder and was removed"
  return $status
}

# The Windows .zip: quorvel.exe, the README and the licence in one folder,
# and the program in it runs.
check_zip() {
  rm -f "$WINDOWS_BUILD"/quorvel-*.zip
  cmake --build "$WINDOWS_BUILD" --target package || return 1
  local zip
  zip=$(ls "$WINDOWS_BUILD"/quorvel-*.zip 2>/dev/null | head -n 1)
  [[ -n "$zip" ]] || { echo "no .zip was built"; return 1; }
  local top=quorvel-$(project_version)-win64 files
  files=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
  local expected="$top/LICENSE.txt $top/README.md $top/quorvel.exe"
  if [[ "${files% }" != "$expected" ]]; then
    echo "zip files: ${files% }"
    echo "expected:  $expected"
    return 1
  fi
  echo "$(basename "$zip"): ${files% }"
  local unpacked status=0
  unpacked=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-zip-XXXXXX")
  (cd "$unpacked" && cmake -E tar xf "$zip") || status=1
  cmp -s "$unpacked/$top/LICENSE.txt" "$REPO/LICENSE" || { echo "LICENSE.txt differs from LICENSE"; status=1; }
  local banner
  banner=$(cd / && wine "$unpacked/$top/quorvel.exe" </dev/null 2>/dev/null | head -n 1)
  [[ "$banner" == *" $(project_version),"* ]] || { echo "quorvel.exe from the zip: banner [$banner]"; status=1; }
  rm -rf "$unpacked"
  return $status
}

# --------------------------------------------------------------------- run

main() {
  echo "Quorvel: every test on both platforms, $JOBS cores, builds in $BUILD_ROOT"
  mkdir -p "$BUILD_ROOT"
  trap stop_wine EXIT

  stage "tools" install_tools || { summary; exit 1; }

  # The end-to-end cases run against the Windows program only when it was
  # built and Wine is ready for it.
  local windows_exe=""
  if stage "windows: build" build_windows; then
    if stage "wine: prefixes" setup_wine; then
      windows_exe=$WINDOWS_BUILD/quorvel.exe
      stage "windows: unit tests under Wine" run_ctest "$WINDOWS_BUILD"
    else
      skip "windows: unit tests under Wine" "not run: no Wine prefix"
    fi
  else
    skip "windows: unit tests under Wine" "not run: build failed"
  fi

  if stage "native: build" build_native "$windows_exe"; then
    stage "native: tests, e2e on Linux${windows_exe:+ and Windows}" run_ctest "$NATIVE_BUILD"
    stage "native: each benchmark once" run_benchmarks
  else
    skip "native: tests" "not run: build failed"
  fi
  if [[ -z "$windows_exe" ]]; then
    skip "e2e on the Windows program" "FAILED: no Windows program"
    FAILED=1
  fi

  if [[ -x "$NATIVE_BUILD/quorvel" ]]; then
    stage "install: staged, run from another folder" check_staged_install
    stage "install: manual page (groff, man)" check_man_page
    if stage "package: .deb built, its files (dpkg-deb -c)" check_deb; then
      if [[ $(id -u) -eq 0 ]]; then
        stage "package: .deb installed and removed (dpkg)" check_deb_install
      else
        skip "package: .deb installed and removed (dpkg)" "SKIPPED: dpkg -i needs root"
      fi
    fi
  else
    skip "install and .deb" "not run: no native program"
  fi
  if [[ -n "$windows_exe" ]]; then
    stage "package: Windows .zip" check_zip
  else
    skip "package: Windows .zip" "not run: no Windows program"
  fi

  if stage "sanitize: build" build_sanitize; then
    stage "sanitize: tests" run_ctest "$SANITIZE_BUILD"
  else
    skip "sanitize: tests" "not run: build failed"
  fi

  if stage "thread sanitizer: build" build_thread_sanitize; then
    stage "thread sanitizer: tests" run_thread_sanitize_tests
  else
    skip "thread sanitizer: tests" "not run: build failed"
  fi

  if command -v clang++ >/dev/null 2>&1 && fuzzer_links; then
    if stage "fuzz: build" build_fuzz; then
      stage "fuzz: run ${FUZZ_SECONDS}s per target" run_fuzz
    else
      skip "fuzz: run" "not run: build failed"
    fi
  else
    skip "fuzz" "skipped: no clang with libFuzzer"
  fi

  summary
  exit $FAILED
}

main "$@"
