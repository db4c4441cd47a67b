#!/usr/bin/env bash
# Sets up TelvarSign on this machine (Debian 12) and starts it. Where no smart card, reader or
# PKCS#11 driver is present, the demo signing device (a SoftHSM token) is prepared and used. A demo
# remote-signature service and a demo archive service run beside the program while it is open, so
# remote and automatic signing and the Telvar type can be tried without an account (the demo
# accounts are printed at start). Run it as yourself: only the steps that need root (apt-get, the
# demo device's private PC/SC service) go through sudo. Files named as arguments
# (scripts/run.sh contratto.pdf) are put into the program's list.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
program=$build/src/telvarsign
data=${XDG_DATA_HOME:-$HOME/.local/share}/TelvarSign

step() { printf '\n\033[1m[%s] %s\033[0m\n' "$1" "$2"; }

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "TelvarSign is a desktop program and needs a graphical display, but none is available" >&2
  echo "(DISPLAY and WAYLAND_DISPLAY are unset). Run this command from a desktop session." >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
  echo "Installing the Debian packages and running the demo device need root through sudo," >&2
  echo "which is not installed. Ask your administrator, or run this command as root." >&2
  exit 1
fi

step 1/4 "Debian packages"
echo "TelvarSign needs: the compiler and libraries to build it (Qt 6, OpenSSL, libxml2, libzip, qpdf,"
echo "zxing, curl, libp11, pcsc-lite); the smart-card service pcscd and OpenSC to run it; SoftHSM, a"
echo "virtual card and Python for the demo device and the demo services; openssl, pdfsig (poppler-utils)"
echo "and xmlsec1 to verify what you sign."
"$root/scripts/install-deps.sh" demo --say

step 2/4 "Building TelvarSign in $build"
echo "The first build takes several minutes; later ones only rebuild what changed."
if [[ -e $build && ! -w $build ]]; then
  echo "The build folder $build is not yours (made by another user, e.g. root?)." >&2
  echo "Remove it (sudo rm -rf '$build') and run this command again." >&2
  exit 1
fi
build_log=$build/build.log
mkdir -p "$build"
set +e
"$root/scripts/build.sh" "$build" 2>&1 | tee "$build_log" | "$root/scripts/progress-line.sh" building
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then
  echo "The build failed; the last lines of $build_log:" >&2
  tail -30 "$build_log" >&2
  exit 1
fi
echo "Built: $program"

step 3/4 "Demo services and the signing device"
echo "Your data folder (settings, log, seal pictures, demo files) is $data"
"$root/scripts/demo-remote.sh" start "$program" || echo "Starting without the demo remote service." >&2
"$root/scripts/demo-archive.sh" start "$program" || echo "Starting without the demo archive service." >&2
trap '"$root/scripts/demo-archive.sh" stop "$program"; "$root/scripts/demo-remote.sh" stop "$program"' EXIT
trap 'exit 130' INT TERM HUP
demo_device=false
if "$root/scripts/demo-device.sh" needed; then
  demo_device=true
  echo "No smart card or configured device was found: the demo signing device is prepared, a SoftHSM"
  echo "token FIRMA (PIN 12345678) behind a virtual card. Its private PC/SC service needs root:"
  [[ $(id -u) -eq 0 ]] || echo "sudo may ask for your password now."
else
  echo "Using your smart card or the signing device you configured."
fi

ca=$data/demo-device/ca.pem
cat <<EOF

How to check a signed file with standard tools (the demo device's certificate authority is
$ca; with a real card use your authority's certificates instead):
  CAdES (.p7m):  openssl cms -verify -cades -binary -inform DER -purpose any \\
                   -CAfile '$ca' -in FILE_Signed.pdf.p7m -out /dev/null
  PAdES (PDF):   pdfsig FILE_Signed.pdf      ("Signature is Valid."; the demo authority is unknown to pdfsig)
  XAdES (XML):   xmlsec1 --verify --trusted-pem '$ca' FILE_Signed.xml
EOF

step 4/4 "Starting TelvarSign (close its window to end; the demo services stop with it)"
status=0
if $demo_device; then
  "$root/scripts/demo-device.sh" run "$build" "$program" "$@" || status=$?
else
  # Without the demo token, a first configuration names the demo remote device.
  "$root/scripts/demo-remote.sh" first-config
  "$program" "$@" || status=$?
fi
echo "TelvarSign ended. Your signed files are beside the originals; the data folder is $data"
exit $status
