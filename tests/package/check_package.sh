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
[[ $depends == *python3-numpy* && $depends == *"python3 (>= 3."* ]] ||
    fail "Depends lacks python3 or python3-numpy: $depends"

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

# The Python package, where Debian's python3 looks, finds the library the package ships.
site=usr/lib/python3/dist-packages
for f in $site/tornavex/__init__.py $site/tornavex/__init__.pyi $site/tornavex/py.typed \
         $site/tornavex/pytest_plugin.py usr/share/doc/tornavex/examples/production/limits.json; do
    [[ -f $root/$f ]] || fail "$f is not in the package"
done
compgen -G "$root/$site/tornavex/_tornavex.cpython-*.so" >/dev/null || fail "the extension is not in $site"
/usr/bin/python3 -c 'import sys; sys.exit("/usr/lib/python3/dist-packages" not in sys.path)' ||
    fail "Debian's python3 does not look in /$site"
listed=$(cd / && env -u LD_LIBRARY_PATH PYTHONPATH="$root/$site" QUORLAN_SIM_BOARDS=2 \
    QUORLAN_SIM_NAMES="Rack A,Rack B" /usr/bin/python3 -c '
import tornavex
print(tornavex.boards())
print([m.split()[-1] for m in open("/proc/self/maps") if m.rstrip().endswith("libQuorlan.so")][0])')
expected="[BoardInfo(index=0, name='Rack A', device_id=20896), BoardInfo(index=1, name='Rack B', device_id=5349377)]
$root/usr/lib/tornavex/libQuorlan.so"
[[ $listed == "$expected" ]] || fail "import tornavex; print(tornavex.boards()) printed: $listed"
echo "check_package: $(basename "$deb") installs, its tornavex-cli and python3's tornavex list the simulated boards"
