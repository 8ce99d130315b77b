#!/usr/bin/env bash
# Sets up, builds, runs and tests Medothek on Debian or Ubuntu.
#   ./dev.sh run    build the program alone and start it in the current directory
#   ./dev.sh test   build and run the whole test suite
#   ./dev.sh test-qt6    the same against Qt 6, in build-qt6/
#   ./dev.sh package     build the Debian package (build/medothek_*.deb)
#   ./dev.sh screenshot  render the window into doc/medothek.png
#   ./dev.sh fuzz [SECONDS]
#                   fuzz the database reader for SECONDS (default 300)
#   ./dev.sh sanitize
#                   build with AddressSanitizer and UndefinedBehaviorSanitizer
#                   in build-sanitize and run the whole test suite there; any
#                   sanitizer report fails the run
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/build"

packages=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qtbase5-dev-tools qttranslations5-l10n
    libx11-dev xvfb xauth xdotool fonts-dejavu-core
    desktop-file-utils appstream dpkg-dev file
    clang libclang-rt-dev util-linux
    # The screen reader test and the benchmark's window with the accessibility
    # bridge on: a session bus (dbus-run-session) and the accessibility bus.
    dbus dbus-daemon at-spi2-core python3-pyatspi
)
# Only for the Qt 6 build.
qt6_packages=(qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n)
cmake_options=()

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

# Builds the targets named (none: all of them, with the tests, the fuzzer
# and the benchmark).
configure_and_build() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_options[@]}"
    fi
    local targets=()
    [ "$#" -gt 0 ] && targets=(--target "$@")
    cmake --build "$build" "${targets[@]}"
}

case "${1:-}" in
run)
    install_missing
    # Only the program: the tests come with `test`.
    configure_and_build medothek
    exec "$build/medothek"
    ;;
test)
    install_missing
    configure_and_build
    cd "$build"
    exec ctest --output-on-failure
    ;;
test-qt6)
    packages+=("${qt6_packages[@]}")
    build="$here/build-qt6"
    # The fuzzer and the full sweep over the file-system calls run in the
    # Qt 5 build already; here every fourth call is swept.
    cmake_options=(-DMEDOTHEK_QT6=ON -DMEDOTHEK_FUZZ_TEST=OFF -DMEDOTHEK_SWEEP_STRIDE=4)
    install_missing
    configure_and_build
    cd "$build"
    exec ctest --output-on-failure
    ;;
package)
    install_missing
    configure_and_build
    cd "$build"
    exec cpack -G DEB
    ;;
screenshot)
    install_missing
    configure_and_build
    mkdir -p "$here/doc"
    exec "$build/tests/screenshot" "$here/doc/medothek.png"
    ;;
fuzz)
    install_missing
    configure_and_build
    exec "$here/tests/fuzz/run.sh" "$build/fuzz/fuzz_databasereader" "${2:-300}"
    ;;
sanitize)
    install_missing
    sanitized="$here/build-sanitize"
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    if [ ! -f "$sanitized/CMakeCache.txt" ]; then
        # The fuzzer is built with sanitizers of its own and runs in `test`;
        # a program started with sanitizers takes seconds, so the sweep over
        # the file-system calls takes every twelfth call here.
        cmake -S "$here" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DMEDOTHEK_FUZZ_TEST=OFF \
            -DMEDOTHEK_SWEEP_STRIDE=12
    fi
    cmake --build "$sanitized"
    # Reports go to files, so that one from a program that a test starts
    # counts as well, even where the test does not look at its output.
    reports="$sanitized/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
    # Qt's X platform loads the system's OpenGL driver for every window
    # (Mesa's software driver on a machine without a graphics card) and
    # unloads it at the end, which leaves the driver's own allocations as
    # leaks without a name. Medothek draws nothing with OpenGL: the program
    # started by the tests runs without Qt's OpenGL support on X.
    export QT_XCB_GL_INTEGRATION=none
    status=0
    (cd "$sanitized" && ctest --output-on-failure) || status=$?
    if [ -n "$(ls -A "$reports")" ]; then
        for report in "$reports"/*; do
            echo "=== $report"
            cat "$report"
        done
        echo "Sanitizer reports: see above." >&2
        [ "$status" -eq 0 ] && status=1
    fi
    exit "$status"
    ;;
*)
    echo "usage: $0 run|test|test-qt6|package|screenshot|fuzz [SECONDS]|sanitize" >&2
    exit 2
    ;;
esac
