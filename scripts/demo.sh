#!/usr/bin/env bash
# Builds the program and runs its main job on the bundled sample files in a
# scratch folder (build/demo): an archive is made, updated in place and
# listed, a compressed shape is read back by extraction and decompressed in
# place, a file is compressed in place, a picture of a shape file in the
# archive is exported, edited and imported back, and the pictures of a shape
# file of several formats are exported and previewed.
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
# On Linux relative names are taken from the folder the program is started
# in: the program stays in the build tree and runs in the demo folder.
program=$PWD/build/release/quorvel
quorvel() { "$program" "$@"; }
cd "$demo"

# Every command the demo runs is shown before its output, the copies and
# removals included, so that it can be followed by hand.
step() { printf '\n$ %s\n' "$*"; "$@" || printf '(exit status %d)\n' "$?"; }

echo "The program is $program; below, quorvel stands for it."
echo "The demo works in $PWD with copies of the sample files:"
step cp ../../samples/badge-edited.png ../../samples/badge.fsh ../../samples/car.fsh ../../samples/car_new.fsh \
  ../../samples/helmet.fsh ../../samples/readme.txt ../../samples/textures.fsh .

echo "A new archive from two files; \"+\" stores the shape file compressed:"
step quorvel sample.viv +car.fsh readme.txt
step quorvel LIST sample.viv

echo
echo "The update: car.fsh is replaced in place (compressed again, as the entry it"
echo "replaces was), helmet.fsh is appended:"
step cp car_new.fsh car.fsh
step quorvel sample.viv car.fsh helmet.fsh
step quorvel LIST sample.viv

echo
echo "Extraction writes the entry as stored:"
step rm readme.txt
step quorvel sample.viv -readme.txt
step cat readme.txt

echo
echo "An extracted shape is the compressed stream as stored; decompressing it in"
echo "place gives back the pixels, the very bytes of car_new.fsh:"
step rm car.fsh
step quorvel sample.viv -car.fsh
step od -A d -t x1 -N 16 car.fsh
step quorvel DECOMPRESS car.fsh
step od -A d -t x1 -N 16 car.fsh
step cmp car.fsh car_new.fsh && echo "car.fsh: the same bytes as car_new.fsh"

echo
echo "Compress in place:"
step quorvel COMPRESS helmet.fsh
step od -A d -t x1 -N 32 helmet.fsh

echo
echo "Pictures out and back in: the shape file badge.fsh goes into the archive"
echo "compressed, EXPORT writes its picture as a PNG file, IMPORT with nothing"
echo "edited changes nothing, and an edited picture goes back into the archive"
echo "(its mipmaps made anew, the entry compressed again):"
step quorvel sample.viv +badge.fsh
step quorvel EXPORT sample.viv
step ls sample/badge.fsh
step quorvel IMPORT sample.viv
step cp badge-edited.png sample/badge.fsh/000-badg.png
step quorvel IMPORT sample.viv
step quorvel LIST sample.viv
step quorvel VERIFY sample.viv
step rm badge.fsh
step quorvel sample.viv -badge.fsh
step quorvel DECOMPRESS badge.fsh
step quorvel LIST badge.fsh

echo
echo "A shape file of several formats (an indexed picture on the file's global"
echo "palette, DXT1, 1555 and 4444 with transparent pixels): its pictures as PNG"
echo "files, then one page that shows every picture of the archive and of it:"
step quorvel LIST textures.fsh
step quorvel EXPORT textures.fsh
step ls textures
step quorvel sample.viv +textures.fsh
step quorvel PREVIEW sample.viv textures.fsh
step ls -l sample.html textures.html
echo "Open $PWD/sample.html in a browser to see the pictures."
