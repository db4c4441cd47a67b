#!/usr/bin/env bash
# Sets up TelvarSign on this machine (Debian 12) and starts it. Where no smart card, reader or
# PKCS#11 driver is present, the demo signing device (a SoftHSM token) is prepared and used.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" demo
"$root/scripts/build.sh" "$root/build" >/dev/null

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "TelvarSign is a desktop program and needs a graphical display, but none is available" >&2
  echo "(DISPLAY and WAYLAND_DISPLAY are unset). Run this command from a desktop session." >&2
  exit 1
fi

program=$root/build/src/telvarsign
if "$root/scripts/demo-device.sh" needed; then
  exec "$root/scripts/demo-device.sh" run "$root/build" "$program"
fi
exec "$program"
