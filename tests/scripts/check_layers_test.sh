#!/usr/bin/env bash
# scripts/check-layers on a copy of the sources: it passes as they are, and
# fails, naming the file and line, once a lower file includes a higher one.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard -- scripts platform base download netmod src front |
  tar --null -T - -cf -) | tar -xf - -C "$work"
git -C "$work" init -q
"$work/scripts/check-layers" >/dev/null

printf '#include "src/cli/common.h"\n' >>"$work/src/utils/raw.cpp"
line=$(wc -l <"$work/src/utils/raw.cpp")
if out=$("$work/scripts/check-layers" 2>&1); then
  echo "an upward include passed: $out" >&2
  exit 1
fi
expected="src/utils/raw.cpp:$line: foundations includes 'src/cli/common.h' of the higher layer console"
[[ "$out" == "$expected" ]] || { echo "got: $out" >&2; echo "expected: $expected" >&2; exit 1; }
