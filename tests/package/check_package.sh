#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch root and runs
# the installed tornavex-cli against the simulated boards it ships.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(echo "$scratch"/out/tornavex_*.deb)
[[ -f $deb ]] || { echo "no package in $scratch/out" >&2; exit 1; }

fail() { echo "check_package: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libc6; do
    [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends == *libqt6sql6-sqlite* ]] || fail "Depends lacks libqt6sql6-sqlite: $depends"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/tornavex usr/bin/tornavex-cli usr/lib/tornavex/libQuorlan.so \
         usr/share/applications/tornavex.desktop \
         usr/share/icons/hicolor/scalable/apps/tornavex.svg \
         usr/share/man/man1/tornavex-cli.1 usr/share/doc/tornavex/README.md; do
    [[ -f $root/$f ]] || fail "$f is not in the package"
done

# Nothing from the build folder may answer: no LD_LIBRARY_PATH, run from elsewhere.
cli=$root/usr/bin/tornavex-cli
listed=$(cd / && env -u LD_LIBRARY_PATH QUORLAN_SIM_BOARDS=3 QUORLAN_SIM_NAMES="Rack A,Rack B,Rack C" \
    "$cli" list)
expected=$'[0] Rack A - DeviceID: 51A0\n[1] Rack B - DeviceID: 51A001\n[2] Rack C - DeviceID: 51A002'
[[ $listed == "$expected" ]] || fail "list printed: $listed"

version=$(cd / && env -u LD_LIBRARY_PATH "$cli" --version)
[[ $version == *"Board library: $root/usr/lib/tornavex/libQuorlan.so"* ]] ||
    fail "--version printed: $version"
# A vendor's library in LD_LIBRARY_PATH still takes the place of the one installed.
mkdir "$scratch/vendor"
cp "$root/usr/lib/tornavex/libQuorlan.so" "$scratch/vendor/"
version=$(cd / && LD_LIBRARY_PATH="$scratch/vendor" "$cli" --version)
[[ $version == *"Board library: $scratch/vendor/libQuorlan.so"* ]] ||
    fail "with LD_LIBRARY_PATH, --version printed: $version"
echo "check_package: $(basename "$deb") installs and its tornavex-cli lists the simulated boards"
