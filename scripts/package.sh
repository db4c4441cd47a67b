#!/usr/bin/env bash
# Builds the Debian package of TelvarSign from this tree in a fresh build folder and checks it
# without installing it (tests/package/check_package.sh: the files it holds, the command line and a
# signature with a demo token from the extracted tree, the program opening two files, the desktop
# entry, the metainfo, lintian). Prints where the .deb is.
#   package.sh [OUTPUT_FOLDER]      (default: dist/ in the tree)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/dist}
build=$root/build-package

echo "[1/4] Debian packages needed to build and check the package (installed when missing)..."
"$root/scripts/install-deps.sh" package

echo "[2/4] Building TelvarSign (Release, without tests) in $build ..."
rm -rf "$build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVAR_BUILD_TESTS=OFF \
  -DTELVAR_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
if ! cmake --build "$build" -j"$(nproc)" 2>&1 | tee "$build/build.log" | "$root/scripts/progress-line.sh" building; then
  echo "The build failed; the last lines of $build/build.log:" >&2
  tail -30 "$build/build.log" >&2
  exit 1
fi

echo "[3/4] Packing ..."
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$build/cpack" >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(find "$build/cpack" -maxdepth 1 -name 'telvarsign_*.deb' -print -quit)
cp "$deb" "$out/"
deb=$out/$(basename "$deb")

echo "[4/4] Checking the package without installing it ..."
tokens=$(mktemp -d)
trap 'rm -rf "$tokens"' EXIT
"$root/tests/fixtures/hsm/provision.sh" "$tokens" /usr/lib/softhsm/libsofthsm2.so >/dev/null
TELVAR_HSM_DIR=$tokens "$root/tests/package/check_package.sh" "$build" "$deb"

echo
echo "Package: $deb"
echo "Install it with:  sudo apt install $deb"
