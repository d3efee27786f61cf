#!/usr/bin/env bash
# Every benchmark once, small and untimed: the codec on a fresh corpus, the
# smallest-stream encoder beside the other encoders, the whole program at
# each thread count with one run apiece, the update's
# scaling part of the rebuild benchmark, one round of IMPORT beside the
# update, the memory of decoding streams that declare 1 GiB and of the
# picture modes on shape files of very large pictures, EXPORT of one
# shape file beside convert, extraction beside tar, and packages (a small
# update beside cp, LIST, VERIFY and extraction beside tar). Each checks its
# own results.
#
#   run_once.sh BENCH_BUILD_FOLDER
set -u
bench=${1:?usage: run_once.sh BENCH_BUILD_FOLDER}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus" "$scratch/scaling" "$scratch/rebuild" "$scratch/import" "$scratch/ratio" "$scratch/export" &&
  "$bench/make-corpus" "$scratch/corpus" &&
  "$bench/quorvel-bench" "$scratch/corpus"/* &&
  "$bench/ratio-bench" "$scratch/ratio" --runs=1 &&
  "$bench/thread-scaling" "$scratch/scaling" --runs=1 &&
  "$bench/rebuild-bench" "$scratch/rebuild" scaling &&
  "$bench/import-bench" "$scratch/import" --runs=1 &&
  "$bench/decode-memory" "$scratch/decode" &&
  "$bench/picture-memory" "$scratch/picture" &&
  "$bench/export-bench" "$scratch/export" --rounds=1 --files=1 &&
  mkdir "$scratch/extract" &&
  "$bench/extract-bench" "$scratch/extract" --entries=400 --runs=1 &&
  mkdir "$scratch/package" &&
  "$bench/package-bench" "$scratch/package" --entries=400 --runs=1 --size-mib=16
