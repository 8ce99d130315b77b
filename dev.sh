#!/usr/bin/env bash
# Sets up, builds, runs and tests Medothek on Debian or Ubuntu.
#   ./dev.sh run    build and start Medothek in the current directory
#   ./dev.sh test   build and run the whole test suite
#   ./dev.sh fuzz [SECONDS]
#                   fuzz the database reader for SECONDS (default 300)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/build"

packages=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qtbase5-dev-tools
    libx11-dev xvfb xauth xdotool fonts-dejavu-core
    clang libclang-rt-dev
)

install_missing() {
    local missing=() pkg
    for pkg in "${packages[@]}"; do
        if ! dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed; then
            missing+=("$pkg")
        fi
    done
    [ "${#missing[@]}" -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing packages (${missing[*]}) and no sudo to install them." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$build"
}

case "${1:-}" in
run)
    install_missing
    configure_and_build
    exec "$build/medothek"
    ;;
test)
    install_missing
    configure_and_build
    cd "$build"
    exec ctest --output-on-failure
    ;;
fuzz)
    install_missing
    configure_and_build
    exec "$here/tests/fuzz/run.sh" "$build/fuzz/fuzz_databasereader" "${2:-300}"
    ;;
*)
    echo "usage: $0 run|test|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
