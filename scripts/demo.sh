#!/usr/bin/env bash
# Builds the program and runs its main job on the bundled sample files in a
# scratch folder (build/demo): an archive is made, updated in place and
# listed, a compressed shape is read back by extraction and decompressed in
# place, and a file is compressed in place.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends cmake g++ make libgtest-dev >/dev/null
  else
    echo "demo: cmake and g++ are needed (apt-get install cmake g++ make)" >&2
    exit 1
  fi
fi

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >/dev/null
cmake --build build/release --target quorvel -j "$(nproc)" >/dev/null

demo=build/demo
rm -rf "$demo" && mkdir -p "$demo"
cp samples/* "$demo"/
# Relative names are taken from the program's own folder, so it sits beside
# the files it works on.
cp build/release/quorvel "$demo"/
cd "$demo"

step() { printf '\n$ %s\n' "$*"; "$@" || printf '(exit status %d)\n' "$?"; }
# Lists an archive with the program's own LIST mode; a build without it (its
# help names no LIST) is shown the directory by the reader below instead.
listing() {
  local help
  help=$(./quorvel --help 2>/dev/null || true)
  if [[ $help == *LIST* ]]; then
    step ./quorvel LIST "$1"
  else
    entries "$1"
  fi
}
entries() {
  # Lists a BIGF archive's directory: offset, size and name of each entry.
  # The name is found regardless of case, as the program finds it: a new
  # archive is stored with the first eight characters of its name upper-cased.
  local file
  file=$(find . -maxdepth 1 -iname "$1" -printf '%f\n' | head -1)
  python3 - "$file" <<'PY' 2>/dev/null || od -A d -t x1 "$file" | head -5
import struct, sys
data = open(sys.argv[1], "rb").read()
count, = struct.unpack(">I", data[8:12])
pos = 16
print(f"  {sys.argv[1]}: {len(data)} bytes, {count} entries")
for _ in range(count):
    offset, size = struct.unpack(">II", data[pos:pos + 8])
    end = data.index(b"\0", pos + 8)
    name = data[pos + 8:end].decode("latin-1")
    kind = "compressed" if data[offset:offset + 2] == b"\x10\xfb" else "stored"
    print(f"  {offset:8d} {size:8d}  {name}  ({kind})")
    pos = end + 1
PY
}

echo "A new archive from two files; \"+\" stores the shape file compressed:"
step ./quorvel sample.viv +car.fsh readme.txt
listing sample.viv

echo
echo "The update: car.fsh is replaced in place (compressed again, as the entry it"
echo "replaces was), helmet.fsh is appended:"
cp car_new.fsh car.fsh
step ./quorvel sample.viv car.fsh helmet.fsh
listing sample.viv

echo
echo "Extraction writes the entry as stored:"
rm readme.txt
step ./quorvel sample.viv -readme.txt
cat readme.txt

echo
echo "An extracted shape is the compressed stream as stored; decompressing it in"
echo "place gives back the pixels, the very bytes of car_new.fsh:"
rm car.fsh
step ./quorvel sample.viv -car.fsh
od -A d -t x1 -N 16 car.fsh
step ./quorvel DECOMPRESS car.fsh
od -A d -t x1 -N 16 car.fsh
cmp car.fsh car_new.fsh && echo "car.fsh: $(wc -c <car.fsh) bytes, the same as car_new.fsh"

echo
echo "Compress in place:"
step ./quorvel COMPRESS helmet.fsh
od -A d -t x1 -N 32 helmet.fsh
