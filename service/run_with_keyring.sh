#!/bin/sh
# Runs a command inside a private session bus with a fresh, unlocked gnome-keyring and a
# throw-away HOME, so tests can use a real keyring without touching the user's own.
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config"
unset XDG_RUNTIME_DIR
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
