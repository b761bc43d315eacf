#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it holds, what
# it depends on and what lintian says of it.
# Usage: check_package.sh BUILD_DIR VERSION   (exit 77: lintian missing)
set -euo pipefail
build=$1 version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
deb="$out/vorlix-ssb_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb; made: $(ls "$out")"; exit 1; }

failed=0
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/vorlix-ssb ./usr/bin/vorlix-demod ./usr/bin/vorlix-band \
            ./usr/share/applications/org.vorlix.VorlixSSB.desktop \
            ./usr/share/icons/hicolor/scalable/apps/org.vorlix.VorlixSSB.svg \
            ./usr/share/metainfo/org.vorlix.VorlixSSB.metainfo.xml \
            ./usr/share/doc/vorlix-ssb/copyright ./usr/share/doc/vorlix-ssb/changelog.gz; do
  grep -qx "$file" <<<"$contents" || { echo "missing: $file"; failed=1; }
done
# Everything the install step puts in place is in the package.
cmake --install "$build" --prefix "$out/root/usr" >/dev/null
while read -r file; do
  grep -qx ".${file#"$out/root"}" <<<"$contents" || { echo "installed but not packaged: $file"; failed=1; }
done < <(find "$out/root" -type f)

[ "$(dpkg-deb -f "$deb" Package)" = vorlix-ssb ] || { echo "wrong Package"; failed=1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "wrong Version"; failed=1; }
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libpulse0 libsndfile1 libhamlib4 libstdc++6 libc6; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends"; failed=1; }
done
# rigctld, for --rig 2, is the user's to run; the package points to it.
grep -q libhamlib-utils <<<"$(dpkg-deb -f "$deb" Suggests)" || { echo "Suggests lacks libhamlib-utils"; failed=1; }
[ "$failed" -eq 0 ] || exit 1

command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
status=0
lintian --fail-on error "$deb" >"$out/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$out/lintian.txt" || true
[ "$status" -eq 0 ] || { echo "lintian reports errors"; exit 1; }
echo "$(basename "$deb"): contents, dependencies and lintian as they should be"
