#!/usr/bin/env bash
# Warnings stop only the build that asks for it: a RelWithDebInfo build as packagers make it compiles our code
# without -Werror, and TESSALY_WERROR=ON (what tools/test passes) with it. Configures only; nothing is compiled.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags_of() {  # the compile line of one of our own sources
  python3 - "$1/compile_commands.json" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("/platform/Strings.cpp"):
        print(entry["command"])
        break
PY
}
cmake -S "$source_dir" -B "$work/packager" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_TESTS=OFF >/dev/null
packager=$(flags_of "$work/packager")
[[ $packager == *" -Wall "* ]] || { echo "no compile line for platform/Strings.cpp: $packager"; exit 1; }
if [[ $packager == *"-Werror"* ]]; then
  echo "a RelWithDebInfo build stops on warnings: $packager"
  exit 1
fi
cmake -S "$source_dir" -B "$work/ci" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALY_TESTS=OFF -DTESSALY_WERROR=ON \
  >/dev/null
ci=$(flags_of "$work/ci")
if [[ $ci != *"-Werror"* ]]; then
  echo "TESSALY_WERROR=ON does not stop on warnings: $ci"
  exit 1
fi
echo "warnings stop the CI build only"
