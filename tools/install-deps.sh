#!/bin/sh
# Installs what building (and, with --test, testing) Velmarrow needs on Debian
# or Ubuntu. Uses sudo when not run as root. Packages already present are kept.
set -eu

packages="g++ cmake ninja-build pkg-config libsdl2-dev"
if [ "${1:-}" = "--test" ]; then
    packages="$packages libgtest-dev libbenchmark-dev clang xvfb xauth xdotool x11-apps x11-utils \
imagemagick python3 python3-pil libstb-dev desktop-file-utils dpkg-dev file valgrind"
fi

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

if [ -n "$missing" ]; then
    $sudo apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi
