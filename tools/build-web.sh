#!/bin/sh
# Builds Velmarrow for a web page with Debian's Emscripten and writes the
# folder build-web/: index.html, velmarrow.js and velmarrow.wasm, ready for
# any static file server (python3 -m http.server -d build-web).
#   build-web.sh [Release|Debug]
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_type=${1:-Release}
"$source_dir/tools/install-deps.sh" --web

# Debian's emcc finds its JavaScript modules (acorn) only through NODE_PATH.
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export NODE_PATH
objects="$source_dir/build-web-objects"
output="$source_dir/build-web"
emcmake cmake -S "$source_dir" -B "$objects" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVELMARROW_WEB=ON
cmake --build "$objects" -j "${VELMARROW_JOBS:-8}" --target velmarrow
mkdir -p "$output"
cp "$source_dir/web/index.html" "$objects/velmarrow.js" "$objects/velmarrow.wasm" "$output/"
echo "The page is in $output: serve it with  python3 -m http.server -d $output"
