#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own gnome-keyring
# Secret Service, unlocked, keeping its keyring in a temporary folder; stops
# both afterwards and exits with the command's status. The credential tests run
# only where TAVO_TEST_SECRET_SERVICE=1 marks such a session (they never touch
# a developer's own keyring).
#   bash scripts/with-secret-service.sh ctest --test-dir build -L account
set -euo pipefail

if [ "${1:-}" != "--inside-session" ]; then
    exec dbus-run-session -- bash "${BASH_SOURCE[0]}" --inside-session "$@"
fi
shift

scratch="$(mktemp -d)"
keyring_pid=""
stop_keyring() {
    if [ -n "$keyring_pid" ]; then
        kill "$keyring_pid" 2>/dev/null || true
        wait "$keyring_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap stop_keyring EXIT

# A fresh login keyring, created and unlocked with a throw-away password,
# with its files below the scratch folder (only the daemon sees these
# folders; the command keeps its own environment).
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
printf 'tavo-test-keyring' | env HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/keyring.log" 2>&1 &
keyring_pid=$!

for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        break
    fi
    sleep 0.1
done
if ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "with-secret-service: gnome-keyring-daemon did not start:" >&2
    cat "$scratch/keyring.log" >&2
    exit 1
fi

export TAVO_TEST_SECRET_SERVICE=1
status=0
"$@" || status=$?
exit "$status"
