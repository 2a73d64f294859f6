#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked GNOME Keyring and a
# temporary home, so that tests of the credential store work without a desktop and never touch
# the user's own keyring. Usage: with_keyring.sh program [args...]
set -eu
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 700 "$home/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
# Tells the test that it runs in such a session and may write to the keyring.
export QC_PRIVATE_KEYRING=1
status=0
# The keyring runs in the foreground of this session, so that it ends with the command; the
# first unlock creates the login keyring with the password "x".
dbus-run-session -- sh -c '
  printf x | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 400 ]; then
      echo "the keyring did not start" >&2
      kill "$keyring" 2>/dev/null
      exit 1
    fi
    sleep 0.05
  done
  rc=0
  "$@" || rc=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$rc"' with_keyring "$@" || status=$?
exit "$status"
