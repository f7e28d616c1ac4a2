#!/usr/bin/env bash
# Builds the Debian package of Pixmerel with CPack and checks its desktop entry
# and AppStream metainfo. Prints the path of the .deb on the last line.
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-package beside the sources)
set -euo pipefail

src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$src/build-package}"

for tool in cmake cpack dpkg-shlibdeps dpkg-deb desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

desktop-file-validate "$src/resources/linux/ru.velantrix.Pixmerel.desktop"
appstreamcli validate --no-net "$src/resources/linux/ru.velantrix.Pixmerel.metainfo.xml"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPIXMEREL_BUILD_TESTS=OFF -DPIXMEREL_BUILD_BENCH=OFF -DPIXMEREL_BUILD_FUZZ=OFF
cmake --build "$build" --parallel "$(nproc)"
(cd "$build" && cpack -G DEB)

deb="$(ls -t "$build"/pixmerel_*.deb | head -n 1)"
# The package holds the programs, the shipped data and the desktop files.
contents="$(dpkg-deb -c "$deb")"
for path in ./usr/bin/pixmerel ./usr/bin/pixmerel-cli ./usr/share/pixmerel/template.json \
            ./usr/share/pixmerel/profiles/default/ ./usr/share/applications/ru.velantrix.Pixmerel.desktop \
            ./usr/share/metainfo/ru.velantrix.Pixmerel.metainfo.xml \
            ./usr/share/icons/hicolor/256x256/apps/ru.velantrix.Pixmerel.png; do
  grep -q " $path" <<<"$contents" || { echo "package: $path is not in $deb" >&2; exit 1; }
done
echo "$deb"
