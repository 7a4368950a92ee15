#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the virtual card reader plugged on
# USB port 1001 and the demo deck laid on it card after card, so that the cards are read, shown,
# checked and recorded one after another. Everything started here ends with the program.
# Without a display the program runs on a virtual one (Xvfb) and screenshots show what it does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
"$top/scripts/build.sh" -DCARDVERIFY_TESTS=OFF
bin=$build/bin

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The demo's reader state stays inside the build, apart from any other use of the virtual reader.
export VREADER_DIR=$build/vreader-demo
"$bin/vreader" reset >/dev/null
"$bin/vreader" plug 1001

if [[ -z "${DISPLAY:-}" ]]; then
    display=99
    while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do
        display=$((display + 1))
    done
    Xvfb ":$display" -screen 0 1024x768x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=:$display
    for _ in $(seq 50); do
        [[ -e /tmp/.X11-unix/X$display ]] && break
        sleep 0.1
    done
    if command -v dbus-launch >/dev/null; then
        eval "$(dbus-launch --sh-syntax)"
        pids+=("$DBUS_SESSION_BUS_PID")
    fi
    # A tray host, so that the program's tray icon has somewhere to live.
    if command -v trayer >/dev/null; then
        trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
        pids+=($!)
    fi
    shots=$build/screenshots
    mkdir -p "$shots"
    (
        while sleep 3; do
            import -window root "$shots/shot-$(date +%H%M%S).png" 2>/dev/null || true
            # Keep the newest 40.
            ls -1t "$shots"/shot-*.png 2>/dev/null | tail -n +41 | xargs -r rm -f
            # Nobody can press OK on a virtual display: a notice or warning that has been on the
            # screen for a screenshot is answered, so that the cards keep coming.
            if command -v xdotool >/dev/null; then
                for box in $(xdotool search --name '^(提示信息|警告信息)$' 2>/dev/null); do
                    xdotool windowfocus "$box" key Return 2>/dev/null || true
                done
            fi
        done
    ) &
    pids+=($!)
    echo "No display here: the program runs on the virtual display $DISPLAY."
    echo "A screenshot is taken every 3 seconds into $shots/ (newest last); open one with any picture viewer."
    echo "Message boxes are answered with OK after a few seconds, as nobody can click them."
    echo "Press Ctrl+C to stop."
fi

"$bin/vreader" demo --deck "$bin/demo-deck" --port 1001 >/dev/null &
pids+=($!)

echo "Cards are read from the demo deck every few seconds and recorded in $bin/cardlog.mdb."
"$bin/cardverify" &
pids+=($!)
# Waiting in the background lets Ctrl+C or a stop signal end everything at once.
wait "${pids[-1]}"
