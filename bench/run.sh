#!/usr/bin/env bash
# Runs one benchmark: bench/run.sh NAME builds bench/NAME.cpp (in build-bench,
# RelWithDebInfo) and runs it. Benchmarks print a ratio against a standard
# tool measured in the same run; they are not tests and never fail on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:?usage: bench/run.sh NAME (download, unpack, ...)}"
[[ -f "bench/$name.cpp" ]] || { echo "no benchmark named '$name'" >&2; exit 2; }
# Each benchmark measures a standard tool beside our code.
case "$name" in
  download) needs=(curl) ;;
  unpack) needs=(tar xz) ;;
  install | install-files) needs=(curl sha256sum xz tar) ;;
  *) needs=() ;;
esac
for tool in "${needs[@]}"; do
  command -v "$tool" >/dev/null || { echo "$name needs $tool" >&2; exit 2; }
done
if [[ ! -f build-bench/build.ninja ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build-bench -j8 --target "bench_$name" >/dev/null
# The proxy benchmark compares `vizadi show` with a reference build:
# VIZADI_REFERENCE_BINARY when set, else the program of git revision
# VIZADI_REFERENCE_REV (default: the last one before the static front),
# built once into build-bench/reference-REV.
if [[ "$name" == proxy && -z "${VIZADI_REFERENCE_BINARY:-}" ]]; then
  rev="${VIZADI_REFERENCE_REV:-16951cb}"
  ref="build-bench/reference-$rev"
  if [[ ! -x "$ref/build/vizadi" ]]; then
    rm -rf "$ref" && mkdir -p "$ref/src"
    git archive "$rev" | tar -x -C "$ref/src"
    cmake -S "$ref/src" -B "$ref/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$ref/build" -j4 --target vizadi >/dev/null
  fi
  export VIZADI_REFERENCE_BINARY="$PWD/$ref/build/vizadi"
fi
exec "build-bench/bench/bench_$name"
