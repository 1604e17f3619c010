#!/usr/bin/python3
"""A serial line at a given baud rate between two pseudo-terminals: bytes written on one end
reach the other no faster than the line would carry them (10 bits a byte), in each direction
on its own. Prints "READY" once both ends exist as the links given.

    paced_line.py BAUD LINK_A LINK_B
"""
import os
import select
import sys
import termios
import time
import tty


def end(link):
    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    # The slave stays open here, so that the master does not see a hang-up between users.
    return master, slave


def main():
    baud, link_a, link_b = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    rate = baud / 10.0
    a, _keep_a = end(link_a)
    b, _keep_b = end(link_b)
    print("READY", flush=True)
    # Per direction: bytes waiting, and when the line is free for the next byte.
    pending = {a: bytearray(), b: bytearray()}
    free_at = {a: time.monotonic(), b: time.monotonic()}
    other = {a: b, b: a}
    while True:
        now = time.monotonic()
        timeout = None
        for src in (a, b):
            if pending[src]:
                timeout = max(0.0, min(timeout if timeout is not None else 1.0,
                                       free_at[src] - now))
        readable, _, _ = select.select([a, b], [], [], timeout)
        for src in readable:
            try:
                pending[src] += os.read(src, 4096)
            except OSError:
                pass  # nobody has this end open right now
        now = time.monotonic()
        for src in (a, b):
            if not pending[src]:
                free_at[src] = max(free_at[src], now)
                continue
            # The bytes whose time on the line has come.
            due = int((now - free_at[src]) * rate) + 1 if now >= free_at[src] else 0
            if due <= 0:
                continue
            chunk = bytes(pending[src][:due])
            try:
                written = os.write(other[src], chunk)
            except OSError:
                written = len(chunk)  # the far end is closed: the bytes are lost, as on a line
            del pending[src][:written]
            free_at[src] += written / rate


if __name__ == "__main__":
    main()
