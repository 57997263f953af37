#!/bin/sh
# Installs what Velmarrow needs on Debian or Ubuntu, using sudo when not run as
# root; packages already present are kept.
#   install-deps.sh            building, running and packaging the program
#   install-deps.sh --test     building and running the tests too
#   install-deps.sh --windows  cross-building velmarrow.exe
#   install-deps.sh --windows-test  the Windows build's tests under Wine
#   install-deps.sh --web      the web build (Emscripten)
#   install-deps.sh --web-test the web build's tests in headless Chromium
#   install-deps.sh --bench    the benchmarks' comparison program (steghide)
set -eu

# dpkg-dev and file: the Debian package's dependencies (dpkg-shlibdeps).
build="g++ cmake ninja-build pkg-config libsdl2-dev dpkg-dev file"
case "${1:-}" in
"")
    packages="$build"
    ;;
--test)
    packages="$build libgtest-dev libbenchmark-dev clang xvfb xauth xdotool x11-apps x11-utils x11-xserver-utils \
imagemagick python3 python3-pil libstb-dev libpng-dev desktop-file-utils valgrind weston libdecor-0-plugin-1-cairo \
lintian appstream man-db git at-spi2-core dbus-daemon python3-pyatspi bash-completion zsh fish"
    ;;
--windows)
    packages="cmake ninja-build g++-mingw-w64-x86-64-posix nsis"
    ;;
--windows-test)
    packages="cmake ninja-build g++-mingw-w64-x86-64-posix nsis wine wine64 googletest \
xvfb xauth xdotool x11-apps x11-xserver-utils imagemagick python3 python3-pil"
    ;;
--web)
    packages="emscripten cmake ninja-build node-acorn"
    ;;
--web-test)
    packages="emscripten cmake ninja-build node-acorn chromium python3 python3-pil"
    ;;
--bench)
    packages="$build libbenchmark-dev python3 steghide xvfb xauth"
    ;;
*)
    echo "usage: $0 [--test | --windows | --windows-test | --web | --web-test | --bench]" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
else
    sudo="sudo"
fi

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

# The fuzzers need clang's runtime libraries, packaged under a versioned name.
if [ "${1:-}" = "--test" ] && ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    missing="$missing libclang-rt-dev"
fi

# npm comes with some Node.js builds and as a package of its own with Debian's.
if [ "${1:-}" = "--web-test" ] && ! command -v npm >/dev/null 2>&1; then
    missing="$missing npm"
fi

if [ -n "$missing" ]; then
    # Other installs may be running: wait for the package lock rather than fail.
    $sudo apt-get -o DPkg::Lock::Timeout=900 update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends $missing
fi
