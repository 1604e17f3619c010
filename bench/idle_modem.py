#!/usr/bin/python3
"""A modem that nobody calls, on a pseudo-terminal: it answers every AT command line with OK
and never rings. Prints "READY" once the link given exists.

    idle_modem.py LINK
"""
import os
import select
import sys
import tty


def main():
    master, slave = os.openpty()
    tty.setraw(slave)
    link = sys.argv[1]
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    print("READY", flush=True)
    line = b""
    while True:
        select.select([master], [], [])
        try:
            data = os.read(master, 1024)
        except OSError:
            continue  # the program has the line closed for a moment
        for byte in data:
            if byte == 13:
                if line.upper().startswith(b"AT"):
                    os.write(master, b"\r\nOK\r\n")
                line = b""
            elif byte != 10:
                line += bytes([byte])


if __name__ == "__main__":
    main()
