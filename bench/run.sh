#!/usr/bin/env bash
# Runs one benchmark: bench/run.sh NAME builds bench_NAME (in build-bench,
# RelWithDebInfo) and runs it. Benchmarks print a ratio against a standard
# tool measured in the same run; they are not tests and never fail on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:?usage: bench/run.sh NAME (unpack)}"
case "$name" in
  unpack)
    # Needs the system's tar and xz for the archive and the reference.
    command -v xz >/dev/null && command -v tar >/dev/null || { echo "unpack needs tar and xz" >&2; exit 2; }
    ;;
  *)
    echo "no benchmark named '$name'" >&2
    exit 2
    ;;
esac
if [[ ! -f build-bench/build.ninja ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build-bench -j8 --target "bench_$name" >/dev/null
exec "build-bench/bench/bench_$name"
