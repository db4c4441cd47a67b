#!/usr/bin/env bash
# Sets up everything the test suite needs on this machine (Debian 12), checks the formatting of the
# changed C++ files, builds with warnings as errors and runs the whole suite. Exits non-zero on any
# failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" test
if [[ -f $root/tests/js/package.json ]]; then
  (cd "$root/tests/js" && npm ci --silent --no-audit --no-fund >/dev/null)
fi
# Formatting of the C++ files this change touches (scripts/check-format.sh), before the long build.
"$root/scripts/check-format.sh"
build=${TELVAR_BUILD_DIR:-$root/build-test}
"$root/scripts/build.sh" "$build" -DTELVAR_WERROR=ON
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
