#!/usr/bin/env python3
"""Runs the recorder on a pseudo-terminal that is resized mid-run and checks that every status
line fits the width the terminal had when it was drawn.

usage: status_in_pty.py CAPTURE DIR SECONDS COLUMNS:AT... [-- ARGS...]
  COLUMNS:AT  the terminal's width from AT seconds after the start (the first at 0)
Prints what it saw; exits 1 when a status line was wider than the terminal (it would wrap), left
out a recorded track from 40 columns on, or a width saw no status line at all, 0 otherwise.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

CLEAR = b"\r\x1b[K"
GRACE = 0.3  # a line drawn before a resize may still be read just after it


def set_width(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def main():
    capture, workdir, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
    rest = sys.argv[4:]
    extra = rest[rest.index("--") + 1:] if "--" in rest else []
    widths = [tuple(map(float, w.split(":"))) for w in (rest[:rest.index("--")] if "--" in rest else rest)]
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(workdir)
        os.environ["TERM"] = "xterm"
        os.execv(capture, [capture, "-d", seconds] + extra)
    set_width(fd, int(widths[0][0]))
    start = time.monotonic()
    pending = list(widths[1:])
    chunks = []  # (time read, bytes)
    while True:
        now = time.monotonic() - start
        if pending and now >= pending[0][1]:
            set_width(fd, int(pending[0][0]))  # the kernel sends SIGWINCH to the recorder
            pending.pop(0)
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append((time.monotonic() - start, data))
    _, status = os.waitpid(pid, 0)

    def width_at(t):
        current = widths[0][0]
        for columns, at in widths:
            if t >= at:
                current = columns
        return int(current)

    # Each draw is CLEAR + the status line; a message line comes between CLEAR and a newline.
    failures = 0
    seen = {int(c): 0 for c, _ in widths}
    buffer = b""
    for t, data in chunks:
        buffer += data
        parts = buffer.split(CLEAR)
        buffer = parts.pop()  # may be incomplete
        for part in parts:
            line = part.split(b"\n")[-1].decode("utf-8", "replace")
            if not line.startswith("00:"):
                continue
            columns = width_at(t)
            near_resize = any(0 <= t - at < GRACE for _, at in widths[1:])
            if near_resize:
                continue
            seen[columns] += 1
            if len(line) > columns - 1:
                print(f"at {t:.2f} s, {columns} columns: {len(line)} wide: {line!r}")
                failures += 1
            # Both tracks recorded: from 40 columns on, neither track's level is left out.
            both = "--mic-only" not in extra and "--sys-only" not in extra
            if both and columns >= 40 and not ("mic " in line and "sys " in line):
                print(f"at {t:.2f} s, {columns} columns: a track is missing: {line!r}")
                failures += 1
    for columns, count in seen.items():
        print(f"{columns} columns: {count} status lines")
        if count == 0:
            failures += 1
    code = os.waitstatus_to_exitcode(status)
    print(f"exit status {code}")
    return 1 if failures or code != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
