#!/bin/sh
# Builds the web page (tools/build-web.sh) and runs its tests in Debian's
# headless Chromium, driven through the DevTools protocol by puppeteer-core
# (the version pinned in tests/web/package-lock.json).
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
"$source_dir/tools/install-deps.sh" --web-test
"$source_dir/tools/build-web.sh"
cd "$source_dir/tests/web"
npm ci --no-audit --no-fund
VELMARROW_WEB_DIR="$source_dir/build-web" npm test
