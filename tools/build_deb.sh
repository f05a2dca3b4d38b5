#!/usr/bin/env bash
# Builds the Debian package from a copy of this tree (so the checkout stays as it was) and checks
# it with lintian. Usage: tools/build_deb.sh OUTDIR. The .deb and its .changes land in OUTDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "$1" && cd "$1" && pwd)

version=$(sed -n 's/^project(vtxlink VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$packaged" ]; then
  echo "debian/changelog says $packaged, CMakeLists.txt says $version: make them agree" >&2
  exit 1
fi
for page in doc/*.1; do
  grep -q "^\.TH .* \"vtxlink $version\"" "$page" || {
    echo "$page does not say vtxlink $version in its .TH line" >&2
    exit 1
  }
done

source="$out/vtxlink-$version"
rm -rf "$source" "$out"/vtxlink_* "$out"/vtxlink-dbgsym_*
mkdir -p "$source"
tar --exclude='./build*' --exclude=./.git --exclude=./obj-* --exclude=__pycache__ -cf - . | tar -C "$source" -xf -
(cd "$source" && dpkg-buildpackage -us -uc -b)
rm -rf "$source"

changes=$(ls "$out"/vtxlink_"$version"_*.changes)
lintian --fail-on error "$changes"
echo "built: $(ls "$out"/vtxlink_"$version"_*.deb)"
