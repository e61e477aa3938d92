#!/usr/bin/env bash
# Time from a terminal's resize to the first status line drawn to its new width, under a
# pseudo-terminal on a private sound server; five runs. The redraw interval is 250 ms: a resize
# (SIGWINCH) should not wait for it. Goal: under 10 ms.
#   [CAPTURE_SERVER=pulse|pipewire] bench/resize_redraw.sh [BUILD_DIR]
#   (default PulseAudio and build-release; needs capture and tools/tonegen)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-release}" && pwd)"
source "$root/bench/tones_server.sh"

python3 - "$build/capture" "$work" <<'PY'
import fcntl, os, pty, select, struct, sys, termios, time
capture, work = sys.argv[1], sys.argv[2]

def width(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

for run in range(5):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(capture, [capture, "-d", "3", "-o", os.path.join(work, f"run{run}")])
    width(fd, 120)
    began = resized = first = None
    seen = b""
    while True:
        if began is not None and resized is None and time.monotonic() - began > 1.13:
            width(fd, 30)  # between two regular redraws
            resized, seen = time.monotonic(), b""
        if not select.select([fd], [], [], 0.002)[0]:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        if began is None and b"[capture] Recording" in data:
            began = time.monotonic()
        seen += data
        if resized is not None and first is None:
            for part in seen.split(b"\r\x1b[K")[1:]:
                line = part.split(b"\n")[-1]
                if line.startswith(b"00:") and len(line.decode("utf-8", "replace")) <= 29:
                    first = time.monotonic()
                    break
    os.waitpid(pid, 0)
    shown = "never" if first is None else f"{(first - resized) * 1000:.1f} ms"
    print(f"run {run}: first status line at the new width after the resize: {shown}")
PY
