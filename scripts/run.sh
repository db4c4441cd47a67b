#!/usr/bin/env bash
# Sets up TelvarSign on this machine (Debian 12) and starts it. Where no smart card, reader or
# PKCS#11 driver is present, the demo signing device (a SoftHSM token) is prepared and used. A demo
# remote-signature service and a demo archive service run beside the program while it is open, so
# remote and automatic signing and the Telvar type can be tried without an account (the demo
# accounts are printed at start).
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
"$root/scripts/demo-remote.sh" start "$program" || echo "Starting without the demo remote service." >&2
"$root/scripts/demo-archive.sh" start "$program" || echo "Starting without the demo archive service." >&2
trap '"$root/scripts/demo-archive.sh" stop "$program"; "$root/scripts/demo-remote.sh" stop "$program"' EXIT
trap 'exit 130' INT TERM HUP
status=0
if "$root/scripts/demo-device.sh" needed && [[ $(id -u) -eq 0 ]]; then
  "$root/scripts/demo-device.sh" run "$root/build" "$program" || status=$?
else
  # Without the demo token, a first configuration names the demo remote device.
  "$root/scripts/demo-remote.sh" first-config
  "$program" || status=$?
fi
exit $status
