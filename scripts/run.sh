#!/usr/bin/env bash
# Installs what is needed, builds a Release build and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${PIXMEREL_BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXMEREL_BUILD_TESTS=OFF -DPIXMEREL_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target pixmerel pixmerel-cli
exec "$build/pixmerel" "$@"
