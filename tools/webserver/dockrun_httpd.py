#!/usr/bin/python3
r"""Test web server for dockrun's tests and demo: one served directory, loopback only.

It answers the fixed request paths of dockrun's HTTP command client. Every value of a request
path is percent-decoded (RFC 3986, "+" stays "+"); the first item names the request, then come
"userid=" and, for copy and append, "target=":
  GET  /dir=NAME&userid=U      listing of the root's regular files (NAME is only logged)
  GET  /file=NAME&userid=U     the file's bytes
  POST /open=NAME&userid=U     first step of a file upload
  POST /openx=NAME&userid=U    first step of an order upload; File-Name: NAME
  POST /openy=&userid=U        first step of an order upload under a name of ours:
                               File-Name: A000001.DAT, the next number free in orders/
  POST /file=NAME&userid=U     second step, on the same connection: Content-Length bytes
  POST /order=NAME&userid=U    stored as NAME in the root (file) or in orders/ (order);
                               answered with Call-No: N
  POST /copy=SRC&target=TGT&userid=U, POST /append=SRC&target=TGT&userid=U,
  POST /delete=NAME&userid=U   on files of the root
  POST /exec=PROG&userid=U     runs nothing: logged with its Exec-Parms header, if any
Every response is "HTTP/1.1 200 OK" with Return-Code (the verdict: 0 success, 1 request not
understood, 2 name refused, 3 no such file, 4 upload body incomplete, 5 not carried out) and
Content-Length. A connection stays open after a response only when its request carried
"Connection: multi", as the first step of an upload does (--keep-open: after every response,
as HTTP/1.1 servers do).

Start it with the system's interpreter (standard library only):
  /usr/bin/python3 tools/webserver/dockrun_httpd.py --root DIR [--port N] [--log FILE]
It prints one line "PORT <n>" when it listens and serves until SIGTERM or SIGINT: exit 0, or 1
when a handler failed on the way (its traceback is on standard error). --log FILE receives
every request head byte for byte as received (request line to the empty line, CR LF kept);
standard error receives one line per event, "dockrun_httpd: order A000001.DAT stored (500
bytes) from user dock, Call-No 1". Options for misbehaviour on purpose (--return-code,
--short-body, --stall, --close-after-open, ...) let tests drive the client's failure paths;
see --help.

Checked by hand with curl, an independent client (server on port $P, file.bin in its root):
  listing:  curl -sS "http://127.0.0.1:$P/dir=ftpdir&userid=dock"
  fetch:    curl -sS -o got.bin "http://127.0.0.1:$P/file=file.bin&userid=dock"
  upload:   curl -sS -i -X POST -H 'Connection: multi' "http://127.0.0.1:$P/openy=&userid=dock" \
              --next -i --data-binary @file.bin "http://127.0.0.1:$P/order=A000001.DAT&userid=dock"
            (run in DIR for @file.bin; A000001.DAT is the name File-Name gives on a fresh
            root, and a second step that names another is refused with Return-Code 1;
            curl -v shows the second request going out on the first one's connection)
  copy:     curl -sS -i -X POST "http://127.0.0.1:$P/copy=file.bin&target=copy%20of.bin&userid=dock"
  delete:   curl -sS -i -X POST "http://127.0.0.1:$P/delete=copy%20of.bin&userid=dock"
  exec:     curl -sS -i -X POST -H 'Exec-Parms: -v 2' "http://127.0.0.1:$P/exec=report&userid=dock"
curl adds headers of its own (Accept, Content-Type, Expect: 100-continue for large bodies,
which is answered); the server reads only the ones named here.
"""

import argparse
import os
import shutil
import signal
import socket
import ssl
import socketserver
import stat
import sys
import tempfile
import threading
import time
import traceback
from urllib.parse import unquote_to_bytes

PROG = 'dockrun_httpd'
HEAD_LIMIT = 64 * 1024      # a request head longer than this closes the connection
CHUNK = 256 * 1024          # receive and copy size for bodies
SMALL_BODY = 64 * 1024      # bodies up to this size go out with their head in one send
IDLE_TIMEOUT = 60.0         # a connection that sends nothing for this long is closed
SMALL_RCVBUF = 4096         # --body-unread: a client's upload fills this (and its own) soon
ENDLESS_LINES = b'X-More: and more\r\n' * 256  # --endless-head sends these again and again
TEMP_PREFIX = b'.dockrun_httpd-'  # uploads and copies in progress; never listed
ORDERS = 'orders'
MONTHS = ('Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun',
          'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec')

RC_OK = 0
RC_NOT_UNDERSTOOD = 1
RC_NAME_REFUSED = 2
RC_NO_SUCH_FILE = 3
RC_SHORT_BODY = 4
RC_NOT_DONE = 5


def show(name):
    """A name or header value for the event log."""
    if name is None:
        return '(none)'
    return name.decode('utf-8', 'backslashreplace')


class Refused(Exception):
    """A name that does not stay inside the served tree."""


class Server:
    """What the connections share: options, the served tree, counters, the two logs."""

    def __init__(self, opts):
        self.opts = opts
        self.root = os.fsencode(os.path.realpath(opts.root))
        self.orders = os.path.join(self.root, os.fsencode(ORDERS))
        self.lock = threading.Lock()
        self.next_call_no = 1
        self.drops_left = opts.drop_after_store  # --drop-after-store: uploads still to drop
        self.reserved = set()       # openy names handed out, upload not yet ended
        self.internal_errors = 0
        self.heads = open(opts.log, 'ab', buffering=0) if opts.log else None

    def event(self, text):
        with self.lock:
            sys.stderr.write('%s: %s\n' % (PROG, text))
            sys.stderr.flush()

    def log_head(self, head):
        if self.heads is not None:
            with self.lock:
                self.heads.write(head)

    def call_no(self):
        if self.opts.call_no is not None:
            return self.opts.call_no
        with self.lock:
            n = self.next_call_no
            self.next_call_no += 1
            return n

    def reserve_order_name(self):
        """The next A000001.DAT-style name neither in orders/ nor handed out meanwhile."""
        with self.lock:
            n = 1
            while True:
                name = b'A%06d.DAT' % n
                if name not in self.reserved and \
                        not os.path.lexists(os.path.join(self.orders, name)):
                    self.reserved.add(name)
                    return name
                n += 1

    def release(self, name):
        with self.lock:
            self.reserved.discard(name)

    def resolve(self, name, base=None):
        """The real path of a name under base (the root by default), or Refused."""
        if not name:
            raise Refused('an empty name')
        if b'\0' in name:
            raise Refused('a NUL in the name')
        if name.startswith(b'/'):
            raise Refused('an absolute name')
        if b'..' in name.split(b'/'):
            raise Refused("a '..' component")
        path = os.path.realpath(os.path.join(base or self.root, name))
        if path == self.root:
            raise Refused('the served directory itself')
        if not path.startswith(self.root + b'/'):
            raise Refused('it leads outside the served directory')
        return path


class Hangup(Exception):
    """The connection ends here without a response (a misbehaviour asked for)."""


class Request:
    """One request head, parsed leniently: the client ends some lines with a blank."""

    def __init__(self, head):
        lines = [l[:-1] if l.endswith(b'\r') else l for l in head[:-4].split(b'\n')]
        self.line = lines[0]
        words = self.line.split(b' ')
        self.method = words[0]
        if len(words) >= 3 and words[-1].startswith(b'HTTP/'):
            words = words[:-1]
        # A name sent without encoding may hold blanks: the target is all between.
        target = b' '.join(words[1:])
        self.headers = {}
        for line in lines[1:]:
            name, colon, value = line.partition(b':')
            if colon:
                self.headers.setdefault(name.strip().lower(), value.strip(b' \t'))
        if target.startswith(b'/'):
            target = target[1:]
        items = target.split(b'&')
        kind, eq, value = items[0].partition(b'=')
        self.kind = kind.decode('latin-1') if eq else None
        self.value = unquote_to_bytes(value)
        params = {}
        for item in items[1:]:
            key, _, v = item.partition(b'=')
            params.setdefault(key, unquote_to_bytes(v))
        self.user = params.get(b'userid', b'')
        self.target = params.get(b'target')
        self.multi = self.headers.get(b'connection', b'').lower() == b'multi'

    def content_length(self):
        """The announced body length: 0 without the header, None when it is no number."""
        value = self.headers.get(b'content-length')
        if value is None:
            return 0
        return int(value) if value.isdigit() else None

    def text(self):
        return show(self.line)


class Response:
    def __init__(self, code, headers=(), close=False):
        self.code = code
        self.headers = list(headers)
        self.close = close
        self.body = None          # bytes, or None
        self.path = None          # or a file to send
        self.size = 0             # the body's full size


class Upload:
    """The first step of an upload, waiting for its second request."""

    def __init__(self, kind, name, reserved):
        self.kind = kind          # 'file' or 'order': the second request it wants
        self.name = name          # the name the second request must carry
        self.reserved = reserved  # an openy name to release at the end


class Handler(socketserver.BaseRequestHandler):
    server_state = None  # the Server, set by main()

    def setup(self):
        self.s = self.server_state
        self.opts = self.s.opts
        self.sock = self.request
        self.sock.settimeout(IDLE_TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = bytearray()
        self.upload = None

    def handle(self):
        try:
            if self.s.tls is not None:
                # HTTPS: the same exchanges inside TLS. A client that refuses the certificate
                # ends the handshake; that is an event, not a failure of the server.
                try:
                    self.sock = self.s.tls.wrap_socket(self.sock, server_side=True)
                except ssl.SSLError as err:
                    self.s.event('TLS handshake failed: %s' % (err.reason or err))
                    return
            self.serve()
        except Hangup as why:
            self.s.event('connection ended without a response: %s' % why)
        except OSError as err:
            self.s.event('connection ended: %s' % err)
        except Exception:
            with self.s.lock:
                self.s.internal_errors += 1
            self.s.event('internal error:\n' + traceback.format_exc().rstrip())
        finally:
            if self.upload is not None:
                self.s.event('%s %s abandoned: the connection ended before its body'
                             % (self.upload.kind, show(self.upload.name)))
                self.end_upload()

    def end_upload(self):
        upload, self.upload = self.upload, None
        if upload is not None and upload.reserved:
            self.s.release(upload.name)

    # --- the connection's requests, one after another

    def serve(self):
        while True:
            head = self.read_head()
            if head is None:
                return
            self.s.log_head(head)
            req = Request(head)
            resp = self.dispatch(req)
            if self.opts.stall:
                time.sleep(self.opts.stall / 1000.0)
            if self.opts.stall_order and req.method == b'POST' and req.kind in ('file', 'order'):
                time.sleep(self.opts.stall_order / 1000.0)
            self.send(resp)
            if resp.close:
                return
            if not req.multi and not self.opts.keep_open:
                if self.upload is not None:
                    self.s.event('%s without "Connection: multi": connection closed'
                                 % req.text())
                return

    def read_head(self):
        """The next request head through its empty line, or None when the client is done."""
        start = 0
        while True:
            end = self.buf.find(b'\r\n\r\n', start)
            if end >= 0 and end + 4 <= HEAD_LIMIT:
                head = bytes(self.buf[:end + 4])
                del self.buf[:end + 4]
                return head
            if end >= 0 or len(self.buf) >= HEAD_LIMIT:
                self.s.event('request head longer than %d bytes: connection closed' % HEAD_LIMIT)
                return None
            start = max(0, len(self.buf) - 3)
            try:
                data = self.sock.recv(CHUNK)
            except TimeoutError:
                data = b''
            if not data:
                if self.buf:
                    self.s.event('connection ended inside a request head (%d bytes)'
                                 % len(self.buf))
                return None
            self.buf += data

    def read_body(self, req, length, out=None):
        """Up to length body bytes into out (None: dropped); the number that came."""
        if length and req.headers.get(b'expect', b'').lower() == b'100-continue':
            self.sock.sendall(b'HTTP/1.1 100 Continue\r\n\r\n')
        got = min(length, len(self.buf))
        if got:
            if out is not None:
                out.write(self.buf[:got])
            del self.buf[:got]
        chunk = memoryview(bytearray(CHUNK))
        while got < length:
            try:
                n = self.sock.recv_into(chunk, min(CHUNK, length - got))
            except (TimeoutError, ConnectionError):
                n = 0
            if n == 0:
                break
            if out is not None:
                out.write(chunk[:n])
            got += n
        return got

    def drop_body(self, req):
        """Reads and drops the body of a request that does not want one; False when the
        rest of the connection cannot be trusted (a length that is no number, a short body)."""
        length = req.content_length()
        if length is None:
            return False
        return self.read_body(req, length) == length

    def hold(self):
        """Sends and reads nothing more for the idle time: a server that went still."""
        time.sleep(IDLE_TIMEOUT)
        raise Hangup('held still for %d s' % IDLE_TIMEOUT)

    def send(self, resp):
        if self.opts.endless_head:
            self.sock.sendall(b'HTTP/1.1 200 OK\r\n')
            try:
                while True:
                    self.sock.sendall(ENDLESS_LINES)
            except OSError:
                raise Hangup('the client left the endless head (--endless-head)')
        lines = [b'HTTP/1.1 200 OK']
        if resp.code is not None and not self.opts.no_return_code:
            # A number, or the text --return-code gave (which need not be one).
            lines.append(b'Return-Code: ' + str(resp.code).encode('latin-1'))
        announce = resp.body is not None or resp.path is not None
        if not (announce and self.opts.no_content_length):
            length = resp.size if announce else 0
            if announce and self.opts.content_length is not None:
                length = self.opts.content_length
            lines.append(b'Content-Length: %d' % length)
        for name, value in resp.headers:
            lines.append(name + b': ' + value)
        head = b'\r\n'.join(lines) + b'\r\n\r\n'
        if not announce:
            self.sock.sendall(head)
            return
        count = resp.size
        if self.opts.short_body is not None:
            count = min(count, self.opts.short_body)
        if self.opts.stall_body is not None:
            count = min(count, self.opts.stall_body)
        if resp.body is not None:
            self.sock.sendall(head + resp.body[:count])
        else:
            with open(resp.path, 'rb') as f:
                if count <= SMALL_BODY:
                    self.sock.sendall(head + f.read(count))
                else:
                    self.sock.sendall(head)
                    self.sock.sendfile(f, 0, count)
        if self.opts.stall_body is not None:
            self.hold()

    # --- requests

    ROUTES = {
        (b'GET', 'dir'): 'do_dir',
        (b'GET', 'file'): 'do_fetch',
        (b'POST', 'open'): 'do_open',
        (b'POST', 'openx'): 'do_openx',
        (b'POST', 'openy'): 'do_openy',
        (b'POST', 'file'): 'do_store',
        (b'POST', 'order'): 'do_store',
        (b'POST', 'copy'): 'do_copy',
        (b'POST', 'append'): 'do_copy',
        (b'POST', 'delete'): 'do_delete',
        (b'POST', 'exec'): 'do_exec',
    }

    def dispatch(self, req):
        route = self.ROUTES.get((req.method, req.kind))
        if self.opts.return_code is not None:
            code = self.opts.return_code
            intact = self.drop_body(req)
            self.s.event('%s answered Return-Code %s (--return-code), nothing done'
                         % (req.text(), code))
            return Response(code, close=not intact)
        if route is None or (route == 'do_store') != (self.upload is not None):
            return self.not_understood(req)
        if route != 'do_store' and not self.drop_body(req):
            self.s.event('%s: its body did not come whole, connection closed' % req.text())
            return Response(RC_NOT_UNDERSTOOD, close=True)
        try:
            return getattr(self, route)(req)
        except Refused as why:
            self.s.event('%s refused: %s, Return-Code %d' % (req.text(), why, RC_NAME_REFUSED))
            return Response(RC_NAME_REFUSED)

    def not_understood(self, req):
        if req.method == b'POST' and req.kind in ('file', 'order'):
            why = 'no upload opened on this connection'
        elif self.upload is not None:
            why = 'the upload opened on this connection wants its body first'
        else:
            why = 'unknown request'
        self.s.event('%s: %s, Return-Code %d' % (req.text(), why, RC_NOT_UNDERSTOOD))
        self.end_upload()
        return Response(RC_NOT_UNDERSTOOD, close=not self.drop_body(req))

    def user(self, req):
        return 'user ' + show(req.user)

    def do_dir(self, req):
        lines = []
        for name in sorted(os.listdir(self.s.root)):
            if name.startswith(TEMP_PREFIX):
                continue
            st = os.lstat(os.path.join(self.s.root, name))
            if not stat.S_ISREG(st.st_mode):
                continue
            t = time.localtime(st.st_mtime)
            size = b'%d' % st.st_size if st.st_size else b''   # "%8.ld": 0 prints no digit
            lines.append(b'-rwxrwxrwx  1  dnh       dnh %8s %s %02d %02d:%02d %s\n'
                         % (size, MONTHS[t.tm_mon - 1].encode(), t.tm_mday, t.tm_hour,
                            t.tm_min, name))
        resp = Response(RC_OK)
        resp.body = b''.join(lines)
        resp.size = len(resp.body)
        self.s.event('dir %s listed for %s: %d file%s (%d bytes)'
                     % (show(req.value), self.user(req), len(lines),
                        '' if len(lines) == 1 else 's', resp.size))
        return self.download(resp)

    def do_fetch(self, req):
        path = self.s.resolve(req.value)
        try:
            size = os.stat(path).st_size if os.path.isfile(path) else None
        except OSError:
            size = None
        if size is None:
            self.s.event('file %s missing, Return-Code %d' % (show(req.value), RC_NO_SUCH_FILE))
            return Response(RC_NO_SUCH_FILE)
        resp = Response(RC_OK)
        resp.path = path
        resp.size = size
        self.s.event('file %s sent (%d bytes) to %s' % (show(req.value), size, self.user(req)))
        return self.download(resp)

    def download(self, resp):
        """The misbehaviours of a download body: both end the connection after it."""
        if self.opts.no_content_length:
            resp.close = True
            self.s.event('body sent without Content-Length (--no-content-length), '
                         'connection closed after it')
        if self.opts.short_body is not None and self.opts.short_body < resp.size:
            resp.close = True
            self.s.event('body cut after %d of %d bytes (--short-body), connection closed'
                         % (self.opts.short_body, resp.size))
        if self.opts.content_length is not None:
            resp.close = True
            self.s.event('body of %d bytes announced as %d (--content-length), connection '
                         'closed after it' % (resp.size, self.opts.content_length))
        if self.opts.stall_body is not None:
            self.s.event('body stops after %d of %d bytes (--stall-body), connection held open'
                         % (min(self.opts.stall_body, resp.size), resp.size))
        return resp

    def open_upload(self, req, kind, name, reserved=False):
        announced = name
        if self.opts.file_name is not None:
            announced = os.fsencode(self.opts.file_name)
        self.upload = Upload(kind, announced, reserved)
        headers = []
        if kind == 'order' or self.opts.file_name is not None:
            headers.append((b'File-Name', announced))
        what = req.kind + (' ' + show(req.value) if req.value else '')
        named = ', File-Name %s' % show(announced) if headers else ''
        self.s.event('%s accepted for %s%s' % (what, self.user(req), named))
        resp = Response(RC_OK, headers)
        if self.opts.close_after_open:
            resp.close = True
            self.s.event('connection closed after the first response (--close-after-open)')
        return resp

    def do_open(self, req):
        self.s.resolve(req.value)
        return self.open_upload(req, 'file', req.value)

    def do_openx(self, req):
        self.s.resolve(req.value, self.s.orders)
        return self.open_upload(req, 'order', req.value)

    def do_openy(self, req):
        # The value is empty from dockrun's client; the name is ours to choose.
        if self.opts.file_name is not None:
            return self.open_upload(req, 'order', b'')
        return self.open_upload(req, 'order', self.s.reserve_order_name(), reserved=True)

    def do_store(self, req):
        if self.opts.body_unread:
            self.s.event('%s: body never read (--body-unread)' % req.text())
            self.hold()
        upload = self.upload
        length = req.content_length()
        try:
            if req.kind != upload.kind or req.value != upload.name:
                why = 'the upload opened wants %s=%s' % (upload.kind, show(upload.name))
                self.s.event('%s: %s, Return-Code %d' % (req.text(), why, RC_NOT_UNDERSTOOD))
                return Response(RC_NOT_UNDERSTOOD, close=not self.drop_body(req))
            if length is None or b'content-length' not in req.headers:
                self.s.event('%s: no Content-Length, Return-Code %d'
                             % (req.text(), RC_NOT_UNDERSTOOD))
                return Response(RC_NOT_UNDERSTOOD, close=True)
            base = self.s.orders if upload.kind == 'order' else self.s.root
            try:
                path = self.s.resolve(req.value, base)
            except Refused:
                self.drop_body(req)
                raise
            return self.store(req, path, length)
        finally:
            self.end_upload()

    def store(self, req, path, length):
        """The body into a temporary file beside path, renamed into place once whole."""
        what = '%s %s' % (req.kind, show(req.value))
        try:
            if req.kind == 'order':
                os.makedirs(self.s.orders, exist_ok=True)
            fd, temp = tempfile.mkstemp(prefix=TEMP_PREFIX, suffix=b'.part',
                                        dir=os.path.dirname(path))
        except OSError as err:
            self.s.event('%s not stored: %s, Return-Code %d' % (what, err, RC_NOT_DONE))
            return Response(RC_NOT_DONE, close=not self.drop_body(req))
        try:
            with os.fdopen(fd, 'wb') as out:
                got = self.read_body(req, length, out)
            if got < length:
                os.unlink(temp)
                self.s.event('%s: %d of %d bytes came, nothing stored, Return-Code %d'
                             % (what, got, length, RC_SHORT_BODY))
                return Response(RC_SHORT_BODY, close=True)
            os.chmod(temp, 0o644)
            os.replace(temp, path)
        except OSError as err:
            if os.path.lexists(temp):
                os.unlink(temp)
            self.s.event('%s not stored: %s, Return-Code %d' % (what, err, RC_NOT_DONE))
            return Response(RC_NOT_DONE, close=True)
        n = self.s.call_no()
        self.s.event('%s stored (%d bytes) from %s, Call-No %d'
                     % (what, length, self.user(req), n))
        with self.s.lock:
            drop = self.s.drops_left > 0
            self.s.drops_left -= 1 if drop else 0
        if drop:
            # The client never hears that the upload is in place: it will send it again.
            raise Hangup('%s stored, its response dropped (--drop-after-store)' % what)
        return Response(RC_OK, [(b'Call-No', b'%d' % n)])

    def do_copy(self, req):
        append = req.kind == 'append'
        source = self.s.resolve(req.value)
        target = self.s.resolve(req.target)
        what = '%s %s to %s' % (req.kind, show(req.value), show(req.target))
        if not os.path.isfile(source):
            self.s.event('%s: no such source, Return-Code %d' % (what, RC_NO_SUCH_FILE))
            return Response(RC_NO_SUCH_FILE)
        try:
            if os.path.isdir(target) or (os.path.exists(target)
                                         and os.path.samefile(source, target)):
                raise OSError('the target is the source or a directory')
            if append:
                with open(source, 'rb') as src, open(target, 'ab') as dst:
                    shutil.copyfileobj(src, dst, CHUNK)
            else:
                fd, temp = tempfile.mkstemp(prefix=TEMP_PREFIX, suffix=b'.part',
                                            dir=os.path.dirname(target))
                try:
                    with open(source, 'rb') as src, os.fdopen(fd, 'wb') as dst:
                        shutil.copyfileobj(src, dst, CHUNK)
                    os.chmod(temp, 0o644)
                    os.replace(temp, target)
                except OSError:
                    os.unlink(temp)
                    raise
        except OSError as err:
            self.s.event('%s failed: %s, Return-Code %d' % (what, err, RC_NOT_DONE))
            return Response(RC_NOT_DONE)
        self.s.event('%s for %s' % (what, self.user(req)))
        return Response(RC_OK)

    def do_delete(self, req):
        path = self.s.resolve(req.value)
        what = 'delete %s' % show(req.value)
        if not os.path.lexists(path):
            self.s.event('%s: no such file, Return-Code %d' % (what, RC_NO_SUCH_FILE))
            return Response(RC_NO_SUCH_FILE)
        try:
            if os.path.isdir(path):
                raise OSError('a directory')
            os.unlink(path)
        except OSError as err:
            self.s.event('%s failed: %s, Return-Code %d' % (what, err, RC_NOT_DONE))
            return Response(RC_NOT_DONE)
        self.s.event('%s for %s' % (what, self.user(req)))
        return Response(RC_OK)

    def do_exec(self, req):
        # A test server runs no program for its clients: the request is only logged.
        self.s.resolve(req.value)
        parms = req.headers.get(b'exec-parms')
        with_what = ('with parameters [%s]' % show(parms) if parms is not None
                     else 'without parameters')
        self.s.event('exec %s %s from %s, not run' % (show(req.value), with_what, self.user(req)))
        return Response(RC_OK)


class TCPServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 64


class TCPServer6(TCPServer):
    """The same on an IPv6 address; "::" takes IPv4 clients too (as ::ffff:a.b.c.d)."""
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


HELP_PATHS = """\
request paths (values percent-decoded; every name stays inside the root):
  GET  /dir=NAME&userid=U          listing of the root's regular files, one line each:
                                   "-rwxrwxrwx  1  dnh       dnh SIZE Mon DD HH:MM NAME"
  GET  /file=NAME&userid=U         the file's bytes, or Return-Code 3
  POST /open=NAME&userid=U         first step of a file upload
  POST /openx=NAME&userid=U        first step of an order upload, File-Name: NAME
  POST /openy=&userid=U            first step of an order upload, File-Name: A000001.DAT
                                   (the next number free in orders/)
  POST /file=NAME&userid=U         second step, same connection, Content-Length bytes:
  POST /order=NAME&userid=U        stored in the root or in orders/, Call-No: N
  POST /copy=SRC&target=TGT&userid=U, /append=SRC&target=TGT&userid=U,
  POST /delete=NAME&userid=U       on files of the root, or Return-Code 3
  POST /exec=PROG&userid=U         logged with its Exec-Parms header; nothing runs
A connection stays open after an answer only when its request said "Connection: multi".

Return-Code values: 0 success, 1 request not understood, 2 name refused (empty,
absolute, "..", NUL, or leading outside the root), 3 no such file, 4 upload body
incomplete (nothing stored), 5 not carried out. Request heads go byte for byte to
--log; one line per event goes to standard error.
"""


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog='dockrun_httpd.py',
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Web server for dockrun's tests and the demo: the request paths of "
                    "dockrun's HTTP\ncommand client, on 127.0.0.1 (or --host). It prints \"PORT <n>\" "
                    "once it listens; SIGTERM or\nSIGINT end it (exit 0, or 1 after a "
                    "failed handler).",
        epilog=HELP_PATHS)
    p.add_argument('--root', required=True, metavar='DIR',
                   help='served directory (created if missing); orders go to DIR/orders/')
    p.add_argument('--host', default='127.0.0.1', metavar='ADDR',
                   help='numeric IPv4 or IPv6 address to listen on (default 127.0.0.1; '
                        '::1 the IPv6 loopback, :: every address of both families)')
    p.add_argument('--port', type=int, default=0, metavar='N', help='listening port, 0 = a free one')
    p.add_argument('--log', metavar='FILE', help='request heads appended as received')
    p.add_argument('--tls-cert', metavar='FILE', help='serve HTTPS with this PEM certificate')
    p.add_argument('--tls-key', metavar='FILE', help="the certificate's PEM key")
    g = p.add_argument_group('misbehaviour')
    g.add_argument('--return-code', metavar='N',
                   help='answer every request with Return-Code N and do nothing '
                        '(downloads send no body); N is sent as given, so a text that is '
                        'no number (or an empty one) tests a client that must refuse it')
    g.add_argument('--no-return-code', action='store_true',
                   help='leave the Return-Code header out of every response')
    g.add_argument('--no-content-length', action='store_true',
                   help='send a download body without Content-Length, then close')
    g.add_argument('--short-body', type=int, metavar='N',
                   help='announce a download body whole but send only N bytes, then close')
    g.add_argument('--stall', type=int, default=0, metavar='MS',
                   help='wait MS milliseconds before answering each request')
    g.add_argument('--stall-order', type=int, default=0, metavar='MS',
                   help="wait MS milliseconds before the final response of an upload")
    g.add_argument('--file-name', metavar='NAME',
                   help='File-Name in the first response of every upload')
    g.add_argument('--call-no', type=int, metavar='N',
                   help='Call-No of every final upload response (default: 1, 2, 3, ...)')
    g.add_argument('--drop-after-store', type=int, default=0, metavar='N',
                   help='the first N uploads are stored, then their connection closes '
                        'without the final response')
    g.add_argument('--close-after-open', action='store_true',
                   help='close the connection after the first response of an upload')
    g.add_argument('--content-length', type=int, metavar='N',
                   help='announce every download body as N bytes, send it whole, then close')
    g.add_argument('--stall-body', type=int, metavar='N',
                   help='send N bytes of a download body, then neither send more nor close')
    g.add_argument('--body-unread', action='store_true',
                   help="never read an upload's body (a 4 KiB receive buffer: the client's "
                        'send fills it soon)')
    g.add_argument('--keep-open', action='store_true',
                   help='keep every connection open after its response (until the client '
                        'closes or the idle time), not only after "Connection: multi"')
    g.add_argument('--endless-head', action='store_true',
                   help='answer every request with header lines without end')
    opts = p.parse_args(argv)
    if bool(opts.tls_cert) != bool(opts.tls_key):
        p.error('--tls-cert and --tls-key come together')
    if opts.short_body is not None and opts.short_body < 0:
        p.error('--short-body wants a number of bytes from 0 up')
    return opts


def main(argv):
    opts = parse_args(argv)
    os.makedirs(opts.root, exist_ok=True)
    state = Server(opts)
    state.tls = None
    if opts.tls_cert:
        state.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        state.tls.load_cert_chain(opts.tls_cert, opts.tls_key)
    Handler.server_state = state
    ipv6 = ':' in opts.host
    server = (TCPServer6 if ipv6 else TCPServer)((opts.host, opts.port), Handler)
    if opts.body_unread:
        # Every connection accepted from now on takes this buffer over from its first segment.
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RCVBUF)

    # A signal ends the process at once, whatever the connections are doing (a stalled
    # answer included); the kernel closes the connections. The heads log is unbuffered.
    def stop(*_):
        # Every event line is flushed as it is written. A flush here that lands inside one of
        # those writes is refused as a reentrant call, and must not keep the server running.
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except RuntimeError:
                pass
        os._exit(1 if state.internal_errors else 0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    port = server.socket.getsockname()[1]
    shown = '[%s]' % opts.host if ipv6 else opts.host
    state.event('serving %s on %s:%d' % (os.fsdecode(state.root), shown, port))
    print('PORT %d' % port, flush=True)
    server.serve_forever(poll_interval=0.2)
    return 1 if state.internal_errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
