#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it into a scratch root, runs the
# unpacked program's --version and the command line's --help from there, and lets lintian judge
# the package (no error allowed; warnings are printed).
# Usage: deb.sh BUILD_FOLDER VERSION
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/torvane-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$build"
cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/torvane_*.deb)
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
dpkg -x "$deb" "$scratch/root"
for f in usr/bin/torvane usr/bin/torvane-cli usr/share/torvane/torvane-tools.dat usr/share/applications/torvane.desktop \
         usr/share/mime/packages/torvane-tvc.xml usr/share/icons/hicolor/scalable/apps/torvane.svg \
         usr/share/icons/hicolor/48x48/apps/torvane.png usr/share/man/man1/torvane.1.gz usr/share/doc/torvane/copyright; do
  [ -e "$scratch/root/$f" ] || { echo "missing in the package: $f"; exit 1; }
done
out=$(QT_QPA_PLATFORM=offscreen "$scratch/root/usr/bin/torvane" --version)
echo "$out"
echo "$out" | grep -qF "$version" || { echo "torvane --version does not say $version"; exit 1; }
"$scratch/root/usr/bin/torvane-cli" --help | grep -q compile-commands
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$scratch/lintian.txt" 2>&1 || true
  cat "$scratch/lintian.txt"
  if grep -q '^E:' "$scratch/lintian.txt"; then echo "lintian found errors"; exit 1; fi
  echo "lintian: no errors"
fi
echo "package: $(basename "$deb") unpacked and ran"
