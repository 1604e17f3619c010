#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/seed-*.

The seeds are what the real peers send: terminal packets and XMODEM transfers, a modem's
answers, burst streams, FTP, IP server and web server replies, a real INI file. Each target's
input layout is described at the top of its source; arrivals (support/arrivals.h) are a
two-byte big-endian length and then that many bytes. Run it again after changing a layout;
inputs that libFuzzer found (tools/fuzz --merge) sit beside the seeds under other names.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
STX, ETX, EOT, ACK, NAK, CAN, SOH = b"\x02", b"\x03", b"\x04", b"\x06", b"\x15", b"\x18", b"\x01"


def arrivals(*parts):
    return b"".join(struct.pack(">H", len(p)) + p for p in parts)


def packet(body):
    body = body.encode("latin-1") if isinstance(body, str) else body
    return STX + body + bytes([sum(body) & 0xFF])


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def block(number, data, size, crc):
    data = data.ljust(size, b"\x1a")
    head = (STX if size == 1024 else SOH) + bytes([number & 0xFF, 0xFF - (number & 0xFF)])
    tail = struct.pack(">H", crc16(data)) if crc else bytes([sum(data) & 0xFF])
    return head + data + tail


def ip_packet(sequence, payload):
    payload = payload.encode("latin-1") if isinstance(payload, str) else payload
    return b"%04d" % (len(payload) + 1) + bytes([sequence]) + payload


INI = (b"[setup]\r\nconnect=direct\r\ncommport=1\r\nbaudrate=57600\r\ninterchardelay=125\r\n"
       b"workdir=/var/lib/dockrun/work/\r\n;password=old\r\nhost=127.0.0.1\r\nuser=dock\r\n"
       b"passive=yes\r\n\r\n[modem init]\r\ninit1=AT&F\r\ninit2=ATE0V1X4S0=2\r\n\r\n"
       b"[ports]\r\n3=/dev/ttyUSB0\r\n")

SEEDS = {
    "packet": {
        "linebid-version": b"\0" + arrivals(packet("LINEBID"), packet("VERSION"), packet("LINESTOP")),
        "send-fields": b"\0" + arrivals(packet("SEND,\\DATA\\ORDERS.DAT,1234"),
                                        packet("FTP,OPEN,127.0.0.1,dock,secret")),
        "bad-checksum": b"\0" + arrivals(STX + b"VERSION\x00", CAN, b""),
        "modem-words": b"\x03" + arrivals(b"+++", b"", b"NO CARRIER\r\n"),
        "per-byte": b"\x04" + arrivals(packet("CWD,sub,a,b,c,d,e,f,g,h"), packet("GETCALLNO")),
        "long-field": b"\x01" + arrivals(packet("COPY," + "A" * 70 + ",B\0hidden")),
    },
    "xmodem_recv": {
        "crc-1k": b"\x01" + arrivals(block(1, b"first block of an upload\n", 1024, True), EOT),
        "checksum-128": b"\x04" + arrivals(b"", b"", b"",
                                           block(1, b"checksum mode", 128, False),
                                           block(2, b"second", 128, False), EOT),
        "repeat-and-size": b"\x08\x00\xc8" + arrivals(block(1, b"x" * 128, 128, True),
                                                     block(1, b"x" * 128, 128, True),
                                                     block(2, b"y" * 128, 128, True), EOT),
        "cancel": b"\x05" + arrivals(block(1, b"part", 1024, True), CAN),
        "bad-block": b"\x00" + arrivals(SOH + b"\x01\x00" + b"z" * 129, EOT),
    },
    "ini": {
        "replace": b"setup\0baudrate\0" b"115200\0" + INI,
        "add-key": b"modem init\0init3\0ATS7=60\0" + INI,
        "add-section": b"burst\0destination\0" b"2\0" + INI,
        "no-final-break": b"setup\0host\0" b"127.0.0.2\0[setup]\r\nuser=dock",
        "prefix-keys": b"SET\0COMM\0" b"4\0[setupx]\r\ncommport=2\r\n[setup]\r\ncommportx=3\r\n",
        "comment-value": b"setup\0passive\0;;no\0" + INI,
    },
    "modem": {
        "defaults-ok": b"\x00" + arrivals(b"OK\r\n", b"\r\nOK\r\n", b"RING\r\n", b"CONNECT 9600\r\n",
                                          b"NO CARRIER\r\n"),
        "echo-then-ok": b"\x02" + arrivals(b"ATZ\r\r\n", b"OK\r\n", b"AT&F\r", b"0\r",
                                           b"ATE0V1X4S0=2\r", b"0\r", b"2\r", b"1\r"),
        "error": b"\x00" + arrivals(b"ERROR\r\n"),
        "per-byte": b"\x05" + arrivals(b"OK\r\n", b"OK\r\n", b"OK\r\n", b"", b"CONNECT\r\n"),
    },
    "burst_framing": {
        "framed": b"\x01" + arrivals(STX + b"12345 a burst of data" + ETX),
        "etx-inside": b"\x01" + arrivals(STX + b"first part" + ETX, b"second part" + ETX, b"",
                                         b"\0", STX + ETX),
        "raw": b"\x00" + arrivals(b"\0", STX + b"raw" + ETX, b"", b"more"),
        "big-read": b"\x01" + arrivals(STX + bytes(range(256)) * 5 + ETX),
    },
    "ftp_reply": {
        "login": b"\x00" + b"220 dockrun test FTP server ready\r\n331 Password required\r\n"
                 b"231 Cipher required\r\n220 Confirmed 4711AB\r\n200 Type set to I\r\n",
        "multi-line": b"\x00" + b"230-Welcome\r\n   to the server\r\n230-More\r\n230 Logged in\r\n",
        "pasv-size": b"\x00" + b"227 Entering Passive Mode (127,0,0,1,195,80)\r\n"
                     b"150 Opening BINARY mode data connection for a.dat (1234 bytes).\r\n"
                     b"226 Transfer complete\r\n",
        "quit": b"\x00" + b"221 Goodbye.Conf. #12345678 \r\n",
        "short-buffer": b"\x01" + b"227 (127.0.0.2,4,1)\n550 No such file\r\n",
    },
    "ipserver_packet": {
        "login-port": b"\x00" + ip_packet(0, "000") + ip_packet(1, "000127.0.0.1,40123"),
        "download": b"\x00" + ip_packet(5, "000000042") + ip_packet(6, "000" + "d" * 42)
                    + ip_packet(7, "999"),
        "too-long": b"\x01" + ip_packet(2, "000" + "x" * 200) + ip_packet(3, "000ok"),
        "broken-length": b"\x00" + b"00x5\x01000",
    },
    "http_response": {
        "fetch": b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                 b"Return-Code: 0\r\n\r\nfile content",
        "upload-named": b"HTTP/1.1 200 OK\r\nReturn-Code: 0\r\nFile-Name: DB000042.DAT\r\n"
                        b"Call-Number: 42\r\nConnection: keep-alive\r\n\r\n",
        "lf-only": b"HTTP/1.0 404 Not Found\nReturn-Code: 3\n\nno such file\n",
        "long-cookie": b"HTTP/1.1 200 OK\r\nSet-Cookie: " + b"c" * 2000 + b"\r\nReturn-Code: 5\r\n\r\n",
        "cut-off": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n",
    },
    "dockipd": {
        "command-session": b"\x00" + ip_packet(0, "100dock") + ip_packet(1, "260sub")
                           + ip_packet(2, "200C:\\LIST.TXT") + ip_packet(3, "210a.txt")
                           + ip_packet(4, "250a.txt,b.txt") + ip_packet(5, "101230a.txt")
                           + ip_packet(6, "251a.txt"),
        "escape-names": b"\x00" + ip_packet(0, "100dock") + ip_packet(1, "260../..")
                        + ip_packet(2, "210/../outside.txt") + ip_packet(3, "250\\..\\x,C:..\\y")
                        + ip_packet(4, "252..") + ip_packet(5, "150"),
        "packet-upload": b"\x01" + ip_packet(0, "099") + ip_packet(1, "230NEW.DAT")
                         + ip_packet(2, "231some bytes") + ip_packet(3, "232NEW.DAT")
                         + ip_packet(4, "220NEW.DAT") + ip_packet(5, "221") + ip_packet(6, "221")
                         + ip_packet(7, "222") + ip_packet(8, "300NEW.DAT,arg"),
        "stream-upload": b"\x01" + ip_packet(0, "53000000005S.DAT") + b"hello"
                         + ip_packet(2, "220S.DAT") + ip_packet(3, "521"),
    },
    "dispatch": {
        "file-commands": b"\x00" + arrivals(b"LINEBID", b"CWD,sub", b"COPY,b.txt,b2.txt",
                                            b"APPEND,b.txt,b2.txt", b"DIR,list.txt",
                                            b"DELETE,b2.txt", b"VERSION", b"DATETIME",
                                            b"GETCALLNO"),
        "whole-paths": b"\x01" + arrivals(b"COPYD,a.txt,@databin/c.txt", b"APPENDD,a.txt,@work/ad.txt",
                                          b"DELETED,@work/ad.txt", b"CBIN,top.txt,t.dat",
                                          b"DELBIN,top.txt"),
        "lan-databin": b"\x04" + arrivals(b"CWD,*", b"COPY,l.txt,DATABIN\\m.txt", b"COPY,l.txt,l2.txt",
                                          b"CWD,nodir", b"STAT"),
        "transfers": b"\x04" + arrivals(b"RECV,a.txt", b"SEND,UP.DAT,10", b"DBIN,DB.DAT",
                                        b"RECV,missing"),
        "refused-verbs": b"\x00" + arrivals(b"EXEC,/bin/sh", b"SYSTEM,x.bat", b"LOAD,prog",
                                            b"FTP,OPEN,127.0.0.1,u,p", b"IPCOMM,OPEN",
                                            b"WEB,1,x", b"LINESTOP"),
        "escapes": b"\x04" + arrivals(b"DELETED,%outside.txt", b"COPY,../../outside.txt,x.txt",
                                      b"RECV,../../outside.txt", b"COPYD,a.txt,%outside.txt",
                                      b"CWD,+/", b"DIR,list.txt", b"CWD,..", b"DIR,../../l.txt",
                                      b"CBIN,../outside.txt,x", b"DELBIN,../outside.txt",
                                      b"DBIN,../outside.txt", b"SEND,%new.txt,5",
                                      b"APPENDD,../outside.txt,@work/a.txt"),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
