# Shared by ./run and ./test: install what is missing, configure once, build.
set -euo pipefail

# Installs the Debian packages named that are not installed yet.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages; as root run: apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake make ninja-build clang-14 g++ lld pkg-config qt6-base-dev libgl-dev libsndfile1-dev libnlopt-dev
    libeigen3-dev libfontconfig-dev fonts-dejavu-core libqt6sql6-sqlite libqt6sql6-psql
    pybind11-dev python3-dev python3-numpy)
TEST_PACKAGES=(libbenchmark-dev clang-14 libclang-rt-14-dev dpkg-dev file python3 postgresql
    libsqlite3-dev python3-pytest python3-matplotlib libxml2-utils)

# Every tree builds with clang++-14: it compiles this code in 0.6 times the CPU GCC 12 takes,
# and in half under the sanitizers. Options given to configure after these override them.
COMPILER_OPTIONS=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

# configure DIR [cmake options...]: cheap when nothing changed; the build stays incremental.
# Ninja starts each file as soon as its own inputs are there, where Make waits target by
# target. A tree another generator or compiler made is configured afresh in place.
configure() {
    local dir=$1
    shift
    fresh_if_not_ninja "$dir"
    fresh_if_other_compiler "$dir" "${COMPILER_OPTIONS[@]}" "$@"
    cmake -S . -B "$dir" -G Ninja "${COMPILER_OPTIONS[@]}" "$@" >/dev/null
}

# fresh_if_other_compiler DIR [cmake options...]: drops DIR's cache when the options name
# another C++ compiler than the one it was made with; CMake can't switch in place.
fresh_if_other_compiler() {
    local dir=$1
    local cache=$dir/CMakeCache.txt
    shift
    [[ -f $cache ]] || return 0
    local opt wanted=""
    for opt in "$@"; do
        [[ $opt == -DCMAKE_CXX_COMPILER=* ]] && wanted=${opt#-DCMAKE_CXX_COMPILER=}
    done
    # Options naming no compiler keep the cache's.
    [[ -n $wanted ]] || return 0
    local had
    had=$(sed -nE 's/^CMAKE_CXX_COMPILER:[A-Z]+=(.*)$/\1/p' "$cache")
    if [[ $(command -v "$wanted" || echo "$wanted") != "$(command -v "$had" || echo "$had")" ]]; then
        echo "$dir: made with $had; configuring it afresh for $wanted"
        rm -rf "$cache" "$dir/CMakeFiles"
    fi
}

# fresh_if_not_ninja DIR: drops DIR's cache when another generator made it; CMake refuses
# to switch generators on a configured tree.
fresh_if_not_ninja() {
    local cache=$1/CMakeCache.txt
    if [[ -f $cache ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
        echo "$1: configured by another generator; configuring it afresh for Ninja"
        rm -rf "$cache" "$1/CMakeFiles"
    fi
}

njobs() { nproc 2>/dev/null || echo 2; }
