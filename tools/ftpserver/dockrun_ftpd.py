#!/usr/bin/python3
r"""Test FTP server for dockrun's tests and demo: one account, one served directory, loopback.

Beyond plain FTP it speaks the dialect of the server dockrun's FTP client is made for:
  - with --cipher, PASS is answered 231 and the log-in ends with "CIPHER <value>", answered
    "230 <confirmation> Cipher accepted." (the confirmation is the 14 characters after "230 ");
  - QUIT is answered "221 Logout. Conf. #NNNNN" ("Conf. #" starts right after the first 12
    characters; NNNNN is the session number, 1 for the server's first connection);
  - the 150 reply of RETR names the size as "(N bytes)", the line's first parenthesised group;
  - "STOR" without a name stores into databin/ under the root with a name of our own
    (databin/upload-0001.dat, then the next number not yet taken);
  - COPY, COPYDEL, APPEND and APPDEL, each "source target", answered 220 or 550.
Options for misbehaviour on purpose (--greeting, --bytewise-replies, --stall-after, ...) let
tests drive the client's failure paths; see --help.

Start it with Debian's interpreter, which holds python3-pyftpdlib:
  /usr/bin/python3 tools/ftpserver/dockrun_ftpd.py --root DIR [--port N] [options]
It prints one line "PORT <n>" when it listens and serves until SIGTERM or SIGINT: exit 0, or 1
when a handler raised an exception on the way (the library logs it and goes on).
Every received command line goes to --log FILE as received (PASS and CIPHER included), one
per line, or to standard error with "<- " in front when there is no --log.

Checked by hand with curl, an independent client (server on port $P, file.bin in its root);
--disable-epsv and --disable-eprt make curl use PASV and PORT, as dockrun's client does:
  passive fetch:  curl -sS --disable-epsv -o got.bin ftp://dock:dock@127.0.0.1:$P/file.bin
  passive store:  curl -sS --disable-epsv -T local.bin ftp://dock:dock@127.0.0.1:$P/stored.bin
  active fetch:   curl -sS --disable-eprt --ftp-port 127.0.0.1 -o got.bin \
                    ftp://dock:dock@127.0.0.1:$P/file.bin
  active store:   curl -sS --disable-eprt --ftp-port 127.0.0.1:8000-8999 -T local.bin \
                    ftp://dock:dock@127.0.0.1:$P/stored.bin
Without those two options curl takes EPSV and EPRT, which work as well; so does -P - (an
active data port on the control connection's local address) in place of --ftp-port.
curl logs in with USER/PASS, so it needs a server started without --cipher.
"""

import argparse
import logging
import os
import shutil
import signal
import socket
import sys

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, PassiveDTP, proto_cmds
from pyftpdlib.ioloop import AsyncChat
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

logger = logging.getLogger('pyftpdlib')

# The receive buffer of a data connection that is never read (--stor-stall): small, so that
# the client's upload fills it, and the client's own buffer behind it, within a few hundred
# kilobytes, and its wait for room comes soon.
SMALL_RCVBUF = 4096

GREETING_TEXTS = {
    120: 'Service ready in a few minutes.',
    220: 'dockrun test FTP server ready.',
    421: 'Service not available, closing control connection.',
    530: 'Not logged in.',
}

# The commands of the client's own dialect. The copy commands resolve their two names
# themselves (perm=None), since the library's path check knows only one argument.
DOCK_CMDS = {
    'CIPHER': dict(perm=None, auth=False, arg=True,
                   help='Syntax: CIPHER <SP> value (ends a log-in answered 231).'),
    'COPY': dict(perm=None, auth=True, arg=True,
                 help='Syntax: COPY <SP> source <SP> target (copy a file).'),
    'COPYDEL': dict(perm=None, auth=True, arg=True,
                    help='Syntax: COPYDEL <SP> source <SP> target (copy, delete source).'),
    'APPEND': dict(perm=None, auth=True, arg=True,
                   help='Syntax: APPEND <SP> source <SP> target (append source to target).'),
    'APPDEL': dict(perm=None, auth=True, arg=True,
                   help='Syntax: APPDEL <SP> source <SP> target (append, delete source).'),
}


class LimitedProducer:
    """Hands on at most `limit` bytes of another producer, then reports its end."""

    def __init__(self, inner, limit):
        self.inner = inner
        self.left = limit

    def more(self):
        if self.left <= 0:
            return b''
        data = self.inner.more()[:self.left]
        self.left -= len(data)
        return data


class EndlessProducer:
    """The same bytes again and again, for as long as the client reads them."""

    def __init__(self, data):
        self.data = data

    def more(self):
        return self.data


class DockPassiveDTP(PassiveDTP):
    """The listening data socket; for --stor-stall with a small receive buffer, which every
    connection accepted on it takes over from its first segment."""

    def create_socket(self, family, type):
        PassiveDTP.create_socket(self, family, type)
        if self.cmd_channel.opts.stor_stall:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RCVBUF)


class DockDTPHandler(DTPHandler):
    """Data connection with the misbehaviours the options ask for."""

    def _retr_stalls(self):
        return self.cmd == 'RETR' and self.cmd_channel.opts.stall_after is not None

    def _retr_hangs_up(self):
        return self.cmd == 'RETR' and self.cmd_channel.opts.close_after is not None

    def close_when_done(self):
        # A stalling retrieve never closes after its last byte.
        if not self._retr_stalls():
            DTPHandler.close_when_done(self)

    def initiate_send(self):
        DTPHandler.initiate_send(self)
        if self._retr_stalls() and not self._closed and not self.producer_fifo:
            # Everything it will ever send is out: wait for the client's close (read events)
            # instead of spinning on a socket that is always writable.
            self.modify_ioloop_events(self.ioloop.READ)

    def enable_receiving(self, type, cmd):
        if cmd in ('STOR', 'APPE') and self.cmd_channel.opts.stor_stall:
            # Accepted but never read: the upload fills the socket buffers and stays there.
            # (An active connection gets its small buffer only now; a passive one has had it
            # from the listening socket.)
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RCVBUF)
            self._initialized = True
            self.cmd = cmd
            self.del_channel()
            return
        DTPHandler.enable_receiving(self, type, cmd)

    def handle_close(self):
        if self._closed:
            return
        if self._retr_stalls():
            self._resp = ('426 Data connection closed by the client.', logger.debug)
            self.close()
        elif self._retr_hangs_up():
            # Data connection and then control connection closed, no final reply.
            self._resp = ()
            cmd_channel = self.cmd_channel
            self.close()
            cmd_channel.close_when_done()
        else:
            DTPHandler.handle_close(self)


class DockHandler(FTPHandler):
    proto_cmds = dict(proto_cmds, **DOCK_CMDS)
    dtp_handler = DockDTPHandler
    passive_dtp = DockPassiveDTP
    # The client's PORT may carry another address of this PC than the control connection's.
    permit_foreign_addresses = True
    opts = None           # the parsed command line, set by main()
    command_log = None    # file the received command lines go to, or None for stderr
    sessions = 0          # control connections greeted so far
    internal_errors = 0   # exceptions the library caught in a handler; they fail the exit

    def __init__(self, conn, server, ioloop=None):
        self._dock_init()
        FTPHandler.__init__(self, conn, server, ioloop)

    def _dock_init(self):
        self.session_number = 0
        self._cipher_wanted = False
        self._slow_bytes = bytearray()
        self._slow_timer = None
        self._close_when_sent = False

    def log_exception(self, instance):
        DockHandler.internal_errors += 1
        FTPHandler.log_exception(self, instance)

    # --- replies

    def handle(self):
        if self._closed or self._closing:
            return
        DockHandler.sessions += 1
        self.session_number = DockHandler.sessions
        code = self.opts.greeting
        text = GREETING_TEXTS.get(code, 'Greeting.')
        if self.opts.endless_greeting:
            # Continuation lines for as long as the client reads: the reply never ends.
            self.push_with_producer(EndlessProducer(b'%d-and more\r\n' % code * 400))
            return
        if self.opts.multiline_greeting:
            self.push('%d-Welcome to the dockrun test FTP server.\r\n' % code)
            self.push('%d-One account, one served directory.\r\n' % code)
        self.respond('%d %s' % (code, text))
        if code >= 400:
            self.close_when_done()

    def respond(self, resp, logfun=logger.debug):
        # Transfers always start with 150, also on a data connection that is already open.
        if resp.startswith('125 '):
            resp = '150 ' + resp[4:]
        FTPHandler.respond(self, resp, logfun)

    def push(self, s):
        if self.opts.bytewise_replies is None:
            FTPHandler.push(self, s)
            return
        self._slow_bytes.extend(s.encode('utf8'))
        if self._slow_timer is None:
            self._push_slow_byte()

    def _push_slow_byte(self):
        self._slow_timer = None
        if self._closed:
            return
        if self._slow_bytes:
            AsyncChat.push(self, bytes(self._slow_bytes[:1]))
            del self._slow_bytes[:1]
        if self._slow_bytes:
            self._slow_timer = self.call_later(self.opts.bytewise_replies / 1000.0,
                                               self._push_slow_byte)
        elif self._close_when_sent:
            FTPHandler.close_when_done(self)

    def close_when_done(self):
        if self._slow_bytes:
            self._close_when_sent = True
        else:
            FTPHandler.close_when_done(self)

    # --- command dispatch

    def pre_process_command(self, line, cmd, arg):
        self._log_command(line)
        if cmd in self.opts.silent:
            return
        if cmd in self.opts.half_reply:
            # The first line of a multi-line reply with the command's success code, then
            # nothing: the reply never ends.
            self.push('%d-%s accepted, the reply goes on\r\n' % (self.opts.half_reply[cmd], cmd))
            return
        if cmd in self.opts.hangup:
            self.close_when_done()
            return
        if cmd == 'STOR' and not arg.strip() and self.authenticated:
            arg = self._databin_name()
            line = 'STOR ' + arg
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def _log_command(self, line):
        if self.command_log is not None:
            self.command_log.write((line + '\n').encode('utf8'))
        else:
            sys.stderr.write('<- %s\n' % line)
            sys.stderr.flush()

    # --- log-in

    def _log_in(self, text):
        self.respond('%d %s' % (self.opts.login_code, text))
        self.authenticated = True
        self.attempted_logins = 0
        self.fs = self.abstracted_fs(self.authorizer.get_home_dir(self.username), self)
        self.on_login(self.username)

    def _refuse_log_in(self, text):
        self.respond('530 ' + text)
        self.username = ''
        self._cipher_wanted = False

    def ftp_USER(self, line):
        if self.authenticated:
            self.flush_account()
        self._cipher_wanted = False
        self.username = line
        if self.opts.user_logs_in:
            if self.authorizer.has_user(line):
                self._log_in('User logged in, no password wanted.')
            else:
                self._refuse_log_in('Unknown user.')
        elif self.opts.multiline_user:
            self.push('331-User name okay.\r\n')
            self.push('   The password comes next.\r\n')
            self.respond('331 Send the password.')
        else:
            self.respond('331 User name okay, send the password.')

    def ftp_PASS(self, line):
        if self.authenticated:
            self.respond('503 Already logged in.')
            return
        if not self.username:
            self.respond('503 Send USER first.')
            return
        if self.opts.refuse_pass:
            self._refuse_log_in('Password refused.')
            return
        try:
            self.authorizer.validate_authentication(self.username, line, self)
        except AuthenticationFailed:
            self._refuse_log_in('Authentication failed.')
            return
        self.password = line
        if self.opts.cipher is not None:
            self._cipher_wanted = True
            self.respond('231 Password okay, send CIPHER.')
        else:
            self._log_in('Login successful.')

    def ftp_CIPHER(self, line):
        if self.authenticated or not self._cipher_wanted:
            self.respond('503 CIPHER comes after a PASS answered 231.')
            return
        if self.opts.cipher_again:
            self.respond('231 Send CIPHER again.')
            return
        if line != self.opts.cipher:
            self._refuse_log_in('Cipher refused.')
            return
        self._cipher_wanted = False
        self._log_in(self.confirmation() + ' Cipher accepted.')

    def confirmation(self):
        if self.opts.confirm is not None:
            return self.opts.confirm
        return 'CONF-%09d' % self.session_number

    # --- simple commands

    def ftp_TYPE(self, line):
        if self.opts.refuse_type:
            self.respond('504 Type not supported.')
            return
        FTPHandler.ftp_TYPE(self, line)

    def ftp_QUIT(self, line):
        if self.opts.quit_text is not None:
            self.respond('221 ' + self.opts.quit_text)
        else:
            # "221 Logout. " is 12 characters: "Conf. #" starts at the 13th.
            self.respond('221 Logout. Conf. #%05d' % self.session_number)
        # As the library's QUIT: a running transfer may still end with its reply.
        if self.data_channel:
            self._quit_pending = True
            self.del_channel()
        else:
            self._shutdown_connecting_dtp()
            self.close_when_done()
        if self.authenticated and self.username:
            self.on_logout(self.username)

    # --- transfers

    def ftp_RETR(self, file):
        if self.opts.retr_refuse:
            self.respond('550 Retrieve refused.')
            return
        return FTPHandler.ftp_RETR(self, file)

    def ftp_STOR(self, file, mode='w'):
        if self.opts.stor_refuse:
            self.respond('550 Store refused.')
            return
        return FTPHandler.ftp_STOR(self, file, mode)

    def _databin_name(self):
        """The FTP path an upload without a name goes to: the next free databin/ name."""
        folder = os.path.join(self.opts.root, 'databin')
        os.makedirs(folder, exist_ok=True)
        n = 1
        while os.path.exists(os.path.join(folder, 'upload-%04d.dat' % n)):
            n += 1
        return '/databin/upload-%04d.dat' % n

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        # The library's version says 125 or 150 without a size; the client wants 150 and,
        # for a retrieve, the size as the line's first parenthesised group.
        if cmd == 'RETR':
            size = os.fstat(file.fileno()).st_size
            name = os.path.basename(file.name).replace('(', '_').replace(')', '_')
            mode = 'BINARY' if self._current_type == 'i' else 'ASCII'
            self.respond('150 Opening %s mode data connection for %s (%d bytes).'
                         % (mode, name, size))
            limit = self.opts.stall_after
            if limit is None:
                limit = self.opts.close_after
            if limit is not None:
                data = LimitedProducer(data, limit)
        elif cmd == 'LIST':
            self.respond('150 Here comes the directory listing.')
        else:
            self.respond('150 Opening data connection.')
        if self.data_channel is None:
            self._out_dtp_queue = (data, isproducer, file, cmd)
            return
        channel = self.data_channel
        channel.cmd = cmd
        if file:
            channel.file_obj = file
        try:
            if isproducer:
                channel.push_with_producer(data)
            else:
                channel.push(data)
            if self.data_channel is not None:
                channel.close_when_done()
        except Exception:
            channel.handle_error()

    # --- server-side copies

    def _two_paths(self, arg):
        """The real paths of "source target", or None after a refusal was sent."""
        names = arg.split()
        if len(names) != 2:
            self.respond('501 Two file names wanted: source and target.')
            return None
        paths = [self.fs.ftp2fs(n) for n in names]
        for p in paths:
            if not self.fs.validpath(p):
                self.respond('550 "%s" lies outside the served directory.' % self.fs.fs2ftp(p))
                return None
        source, target = paths
        if not os.path.isfile(source):
            self.respond('550 No such file: %s.' % names[0])
            return None
        if os.path.isdir(target) or (os.path.exists(target)
                                     and os.path.samefile(source, target)):
            self.respond('550 Cannot write %s.' % names[1])
            return None
        return source, target

    def _server_copy(self, arg, append, delete):
        paths = self._two_paths(arg)
        if paths is None:
            return
        source, target = paths
        try:
            if append:
                with open(source, 'rb') as src, open(target, 'ab') as dst:
                    shutil.copyfileobj(src, dst)
            else:
                shutil.copyfile(source, target)
            if delete:
                os.remove(source)
        except OSError as err:
            self.respond('550 %s.' % (err.strerror or err))
            return
        what = 'appended to' if append else 'copied to'
        gone = ', source deleted' if delete else ''
        self.respond('220 %s %s %s%s.' % (self.fs.fs2ftp(source), what,
                                          self.fs.fs2ftp(target), gone))

    def ftp_COPY(self, arg):
        self._server_copy(arg, append=False, delete=False)

    def ftp_COPYDEL(self, arg):
        self._server_copy(arg, append=False, delete=True)

    def ftp_APPEND(self, arg):
        self._server_copy(arg, append=True, delete=False)

    def ftp_APPDEL(self, arg):
        self._server_copy(arg, append=True, delete=True)


def parse_args(argv):
    p = argparse.ArgumentParser(description='FTP server for dockrun tests and the demo.')
    p.add_argument('--root', required=True, help='served directory (created if missing)')
    p.add_argument('--user', default='dock', help='the one account (default dock)')
    p.add_argument('--password', default='dock', help='its password (default dock)')
    p.add_argument('--host', default='127.0.0.1',
                   help='listening address, IPv4 or IPv6 (default 127.0.0.1; ::1 the IPv6 '
                        'loopback, :: every address of both families)')
    p.add_argument('--port', type=int, default=0, help='listening port, 0 = a free one')
    p.add_argument('--log', metavar='FILE', help='received command lines, one per line')
    p.add_argument('--verbose', action='store_true', help="the library's own debug log")
    p.add_argument('--tls-cert', metavar='FILE',
                   help='explicit TLS with this PEM certificate, required before the log-in')
    p.add_argument('--tls-key', metavar='FILE', help="the certificate's key (PEM)")
    g = p.add_argument_group('log-in')
    g.add_argument('--cipher', metavar='VALUE',
                   help='answer PASS with 231 and want "CIPHER VALUE" next')
    g.add_argument('--confirm', metavar='TEXT',
                   help='text after "230 " of the CIPHER reply (default CONF-<9-digit '
                        'session number>, 14 characters)')
    g.add_argument('--cipher-again', action='store_true', help='answer CIPHER with 231 again')
    g.add_argument('--login-code', type=int, default=230, choices=(230, 220),
                   help='code of the reply that ends a log-in')
    g.add_argument('--user-logs-in', action='store_true',
                   help='USER of the account answered 230: no password wanted')
    g.add_argument('--refuse-pass', action='store_true', help='answer PASS with 530')
    g.add_argument('--quit-text', metavar='TEXT',
                   help='QUIT answered "221 TEXT" instead of "221 Logout. Conf. #NNNNN"')
    g = p.add_argument_group('misbehaviour of the control connection')
    g.add_argument('--greeting', type=int, default=220, metavar='CODE',
                   help='greeting code; from 400 on the connection closes after it')
    g.add_argument('--multiline-greeting', action='store_true',
                   help='greeting of three lines: CODE-, CODE-, CODE blank')
    g.add_argument('--multiline-user', action='store_true',
                   help='USER answered with 331-, a line of three blanks and text, 331')
    g.add_argument('--bytewise-replies', type=float, metavar='MS',
                   help='send replies one byte at a time, MS milliseconds apart')
    g.add_argument('--refuse-type', action='store_true', help='answer TYPE with 504')
    g.add_argument('--silent', action='append', default=[], metavar='CMD',
                   help='never answer CMD (repeatable)')
    g.add_argument('--half-reply', action='append', default=[], metavar='CMD:CODE',
                   help='answer CMD with "CODE-..." only, the first line of a multi-line '
                        'reply that never ends (repeatable)')
    g.add_argument('--endless-greeting', action='store_true',
                   help='greet with "CODE-" lines without end')
    g.add_argument('--hangup', action='append', default=[], metavar='CMD',
                   help='close the control connection on CMD, no reply (repeatable)')
    g.add_argument('--pasv-address', metavar='A.B.C.D',
                   help='address to name in the 227 reply (the data port stays ours)')
    g = p.add_argument_group('misbehaviour of the data connection')
    g.add_argument('--retr-refuse', action='store_true', help='answer RETR with 550')
    g.add_argument('--stor-refuse', action='store_true', help='answer STOR with 550')
    g.add_argument('--stall-after', type=int, metavar='BYTES',
                   help='RETR sends BYTES bytes, then neither sends nor closes')
    g.add_argument('--close-after', type=int, metavar='BYTES',
                   help='RETR sends BYTES bytes, then closes data and control, no reply')
    g.add_argument('--stor-stall', action='store_true',
                   help='STOR answered 150, its data connection never read (a 4 KiB '
                        'receive buffer, so the client fills it soon)')
    opts = p.parse_args(argv)
    opts.silent = {c.upper() for c in opts.silent}
    opts.hangup = {c.upper() for c in opts.hangup}
    half = {}
    for entry in opts.half_reply:
        cmd, sep, code = entry.partition(':')
        if not sep or not code.isdigit() or len(code) != 3:
            p.error('--half-reply wants CMD:CODE, e.g. CWD:250')
        half[cmd.upper()] = int(code)
    opts.half_reply = half
    opts.root = os.path.abspath(opts.root)
    return opts


def tls_handler(cert, key):
    """The handler with explicit TLS (AUTH TLS, PBSZ, PROT; python3-openssl) required on the
    control connection before the log-in. Its data connections are the library's own TLS
    ones, without the data misbehaviours."""
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class DockTlsHandler(DockHandler, TLS_FTPHandler):
        proto_cmds = dict(TLS_FTPHandler.proto_cmds, **DOCK_CMDS)
        dtp_handler = TLS_DTPHandler
        tls_control_required = True
        certfile = cert
        keyfile = key

        def __init__(self, conn, server, ioloop=None):
            self._dock_init()
            TLS_FTPHandler.__init__(self, conn, server, ioloop)

    return DockTlsHandler


def main(argv):
    opts = parse_args(argv)
    os.makedirs(opts.root, exist_ok=True)
    config_logging(level=logging.DEBUG if opts.verbose else logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(opts.user, opts.password, opts.root, perm='elradfmwMT')
    DockHandler.authorizer = authorizer
    DockHandler.opts = opts
    if opts.log:
        # Unbuffered: each line is one write of its own, on disk at once, and nothing is
        # left for the SIGTERM handler to flush (a flush there could land inside one of the
        # loop's own writes, which a buffered file refuses as a reentrant call).
        DockHandler.command_log = open(opts.log, 'ab', buffering=0)
    if opts.pasv_address:
        DockHandler.masquerade_address = opts.pasv_address
    if opts.stall_after is not None or opts.close_after is not None:
        # sendfile() would send the whole file past the limit.
        DockHandler.use_sendfile = False
    handler = DockHandler
    if opts.tls_cert:
        handler = tls_handler(opts.tls_cert, opts.tls_key)

    server = FTPServer((opts.host, opts.port), handler)
    # SIGTERM ends the process at once, whatever the loop is doing: raised as SystemExit it
    # could land inside a handler or a delayed reply and leave the server running. The
    # kernel closes the connections; the command log is unbuffered, so tests read it whole.
    def stop(*_):
        try:
            sys.stdout.flush()
        except RuntimeError:  # a flush landing inside the loop's own write (see above)
            pass
        os._exit(1 if DockHandler.internal_errors else 0)
    signal.signal(signal.SIGTERM, stop)
    # A signal that lands just before the loop blocks in epoll() with no time-out would wait
    # there for the next network event; a steady tick bounds that wait.
    server.ioloop.call_every(0.2, lambda: None)
    print('PORT %d' % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)
    # A test whose server hit a fault of its own must not pass: the fixture checks the exit.
    return 1 if DockHandler.internal_errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
