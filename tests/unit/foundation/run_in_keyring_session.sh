#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session bus with its own unlocked gnome-keyring Secret
# Service, so that keyring tests never see the user's keyring. The keyring files live under the
# test's XDG_DATA_HOME and start empty; the daemon's process id is passed on as TELVAR_KEYRING_PID.
# Usage: run_in_keyring_session.sh <program> [arguments...]
set -euo pipefail

if [[ -z ${TELVAR_PRIVATE_BUS:-} ]]; then
  export TELVAR_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

: "${XDG_DATA_HOME:?}" "${XDG_RUNTIME_DIR:?}"
rm -rf "$XDG_DATA_HOME/keyrings"
mkdir -p "$XDG_DATA_HOME"

# An empty login password (one empty line) creates and unlocks the login collection.
printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!
trap 'kill -CONT "$keyring_pid" 2>/dev/null; kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  kill -0 "$keyring_pid" 2>/dev/null || { echo "gnome-keyring-daemon ended at start" >&2; exit 1; }
  sleep 0.1
done

export TELVAR_KEYRING_PID=$keyring_pid
"$@"
