#!/usr/bin/env bash
# Runs a command on a desktop of its own: an X server (Xvfb), a window manager (openbox) and a
# D-Bus session in which the accessibility bus starts on demand, as in a user's session. Everything
# is started here and ended with the command, so the tests need no display of the machine.
# Exits 77 (the tests count as skipped) only when there is no X server to start.
set -euo pipefail

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIPPED: Xvfb is not installed (Debian package xvfb); the desktop tests need an X server." >&2
    exit 77
fi
for tool in dbus-run-session openbox xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-desktop.sh: $tool is missing; run scripts/deps.sh" >&2
        exit 1
    fi
done

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# -noreset: the server keeps its root window's properties when its last client goes.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s "$work/display" ]]; then
    echo "with-desktop.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# A session of its own: settings in memory, runtime files in the scratch folder.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY

status=0
dbus-run-session -- bash -c '
    openbox >"$HOME/openbox.log" 2>&1 &
    wm=$!
    # The window manager is ready once it has announced itself on the root window.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
    "$@"
    status=$?
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    exit $status
' with-desktop "$@" || status=$?
exit $status
