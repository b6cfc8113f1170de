#!/usr/bin/python3
"""Market-data client: logs in to a front, subscribes to instruments and
prints one line per depth-market-data record until a time limit, a record
count or Ctrl-C ends it; then it logs out, releases the API and prints a
summary.

    PYTHONPATH=build/release/binding PELKO_MD_PASSWORD=... \\
        /usr/bin/python3 examples/mdclient.py --front tcp://127.0.0.1:17001

The password is read from the environment variable named by --password-env
(PELKO_MD_PASSWORD unless changed) or, when that is not set and the program
runs on a terminal (or --ask-password is given), from a prompt that does not
echo. It is never printed.
"""

import argparse
import getpass
import ipaddress
import os
import queue
import signal
import sys
import textwrap
import time

PROG = 'mdclient'
DEFAULT_INSTRUMENTS = 'cu2702,al2702,au2706,ag2706'
DEFAULT_PASSWORD_ENV = 'PELKO_MD_PASSWORD'
DEFAULT_FLOW_DIR = 'mdclient-flow/'

# Member widths of the login record (bytes, without the closing NUL).
BROKER_WIDTH, USER_WIDTH, PASSWORD_WIDTH, INSTRUMENT_WIDTH = 10, 15, 40, 80
WIRE_TEXT = 'gb18030'  # the encoding of text on the wire (ids, the password)
UNSET = 1e300          # prices at or above this (DBL_MAX) carry no value

REASONS = {
    0: 'closed in order',
    0x1001: 'read failed or the front closed the connection',
    0x1002: 'write failed',
    0x2001: 'heartbeat time-out',
    0x2002: 'heartbeat send failed',
    0x2003: 'malformed transport package',
    0xA001: 'malformed package',
    0xA002: 'handshake failed',
}


class UsageError(Exception):
    """Bad input from the command line or the environment."""


class Failure(Exception):
    """The session could not do what was asked (front unreachable, login
    refused, ...): one line for the user, non-zero exit."""


# ---------------------------------------------------------------------------
# Command line

def parse_front(text):
    """Checks a front address of the form tcp://host:port (tcp6://[addr]:port
    for IPv6) and returns it unchanged; raises UsageError otherwise."""
    if '://' not in text:
        raise UsageError('front address %r: expected tcp://host:port' % text)
    scheme, rest = text.split('://', 1)
    if scheme not in ('tcp', 'tcp6'):
        raise UsageError('front address %r: the channel must be tcp or tcp6, not %r' % (text, scheme))
    if '/' in rest:
        raise UsageError('front address %r: expected tcp://host:port with nothing behind the port' % text)
    host, sep, port = rest.rpartition(':')
    if not sep or not host:
        raise UsageError('front address %r: expected tcp://host:port' % text)
    if not port.isdigit() or not 1 <= int(port) <= 65535:
        raise UsageError('front address %r: the port must be a number from 1 to 65535' % text)
    if scheme == 'tcp6':
        if not (host.startswith('[') and host.endswith(']')):
            raise UsageError('front address %r: write an IPv6 host in brackets, tcp6://[::1]:port' % text)
        try:
            ipaddress.IPv6Address(host[1:-1])
        except ValueError:
            raise UsageError('front address %r: %r is not an IPv6 address' % (text, host[1:-1]))
    else:
        if ':' in host or any(c.isspace() for c in host):
            raise UsageError('front address %r: %r is not a host name or IPv4 address' % (text, host))
        labels = host.split('.')
        if all(label.isdigit() for label in labels):
            try:
                ipaddress.IPv4Address(host)
            except ValueError:
                raise UsageError('front address %r: %r is not an IPv4 address' % (text, host))
        elif not all(label and all(c.isalnum() or c in '-_' for c in label) for label in labels):
            raise UsageError('front address %r: %r is not a host name or IPv4 address' % (text, host))
    return text


def parse_instruments(text):
    out = []
    for item in (s.strip() for s in text.split(',')):
        if not item:
            continue
        if not item.isprintable() or ' ' in item or len(item.encode(WIRE_TEXT)) > INSTRUMENT_WIDTH:
            raise UsageError('instrument %r: at most %d printable bytes without blanks'
                             % (item, INSTRUMENT_WIDTH))
        if item not in out:
            out.append(item)
    if not out:
        raise UsageError('no instrument given')
    return out


def paragraphs(text):
    return '\n\n'.join(textwrap.fill(par, 78) for par in text.split('\n\n'))


def build_parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=paragraphs(
               'Market-data client: connects to a front, logs in, subscribes to '
               'instruments and prints one line per depth-market-data record '
               '(instrument, last price, volume, best bid and ask, update time).'),
        epilog=paragraphs(
               'The password is taken from the environment variable named by '
               '--password-env (default %s); when that variable is not set it is asked '
               'for on the terminal without echo. It is never accepted on the command '
               'line, where other users could read it, and never printed.\n\n'
               'The run ends after --seconds, after --ticks records, or on Ctrl-C (or '
               'SIGTERM); the '
               'client then logs out, releases the API and prints a summary. Exit '
               'status: 0 after a normal end, 1 when the front cannot be reached, the '
               'login is refused, the session fails or the run is interrupted before '
               'the login was answered, or every instrument is refused, 2 for bad '
               'command-line input, 130 when interrupted at the password prompt or '
               'while the module loads.\n\n'
               'Against the loopback test front (tools/testfront) the defaults of broker, '
               'user and instruments match; its demo password is demo123.'
               % DEFAULT_PASSWORD_ENV))
    p.add_argument('--front', action='append', metavar='ADDRESS', required=True,
                   help='front address tcp://host:port (tcp6://[addr]:port for IPv6); '
                        'give it more than once for several fronts, the API connects to '
                        'one of them')
    p.add_argument('--instruments', default=DEFAULT_INSTRUMENTS, metavar='ID[,ID...]',
                   help='instruments to subscribe to, separated by commas (default %s)'
                        % DEFAULT_INSTRUMENTS)
    p.add_argument('--broker', default='9999', help='broker id (default 9999)')
    p.add_argument('--user', default='demo', help='user id (default demo)')
    p.add_argument('--password-env', default=DEFAULT_PASSWORD_ENV, metavar='NAME',
                   help='environment variable that holds the password (default %s)'
                        % DEFAULT_PASSWORD_ENV)
    p.add_argument('--ask-password', action='store_true',
                   help='ask for the password on the terminal even when the variable is set')
    p.add_argument('--flow-dir', default=DEFAULT_FLOW_DIR, metavar='DIR',
                   help='directory for the API\'s flow files, created when missing '
                        '(default %s)' % DEFAULT_FLOW_DIR)
    p.add_argument('--seconds', type=float, default=0.0, metavar='S',
                   help='end after this many seconds (default 0: no limit)')
    p.add_argument('--ticks', type=int, default=0, metavar='N',
                   help='end after this many depth records (default 0: no limit)')
    p.add_argument('--connect-timeout', type=float, default=10.0, metavar='S',
                   help='give up when no front answered the connection and the login within '
                        'this many seconds (default 10)')
    p.add_argument('--quiet', action='store_true',
                   help='print no line per record, only the events and the summary')
    return p


def check_args(args):
    for front in args.front:
        parse_front(front)
    args.instrument_list = parse_instruments(args.instruments)
    for name, width in (('broker', BROKER_WIDTH), ('user', USER_WIDTH)):
        value = getattr(args, name)
        if not value or not value.isprintable() or len(value.encode(WIRE_TEXT)) > width:
            raise UsageError('--%s takes 1 to %d printable bytes' % (name, width))
    if args.seconds < 0 or args.seconds != args.seconds:
        raise UsageError('--seconds must not be negative')
    if args.ticks < 0:
        raise UsageError('--ticks must not be negative')
    if not 0 < args.connect_timeout < 1e6:
        raise UsageError('--connect-timeout must be above 0')
    if not args.flow_dir:
        raise UsageError('--flow-dir must not be empty')


def read_password(args):
    password = None
    if not args.ask_password:
        password = os.environ.get(args.password_env)
    if password is None:
        if not sys.stdin.isatty():
            raise UsageError('no password: set the environment variable %s or run on a terminal'
                             % args.password_env)
        try:
            password = getpass.getpass('password for %s/%s: ' % (args.broker, args.user))
        except EOFError:
            raise UsageError('no password given')
    if len(password.encode(WIRE_TEXT)) > PASSWORD_WIDTH:
        raise UsageError('the password takes at most %d bytes' % PASSWORD_WIDTH)
    return password


def make_flow_dir(path):
    """Creates the flow directory (owner only) and returns it with a closing
    '/', the form the API takes its flow path in."""
    path = os.path.abspath(path)
    try:
        os.makedirs(path, mode=0o700, exist_ok=True)
    except OSError as e:
        raise UsageError('cannot create the flow directory %s: %s' % (path, e.strerror or e))
    if not os.path.isdir(path) or not os.access(path, os.W_OK | os.X_OK):
        raise UsageError('the flow directory %s is not a writable directory' % path)
    return path.rstrip('/') + '/'


def import_module():
    try:
        import pelkomduserapi
    except ImportError as e:
        raise Failure('cannot load the market-data module pelkomduserapi (%s); build it with '
                      'bash tools/build.sh and set PYTHONPATH to build/release/binding, or '
                      'install it (see README.md)' % e)
    return pelkomduserapi


# ---------------------------------------------------------------------------
# The client

def price(value):
    return '-' if value >= UNSET or value != value else '%.10g' % value


def rsp_error(info):
    """(error id, message) of an error information record, (0, '') for none."""
    if info is None:
        return 0, ''
    return info.ErrorID, info.ErrorMsg


def make_client(md, args, password):
    """Builds the client around the module md (pelkomduserapi or a stand-in
    with the same classes)."""

    class Client(md.CPelkoFtdcMdSpi):
        def __init__(self):
            md.CPelkoFtdcMdSpi.__init__(self)
            self.api = None
            self.events = queue.Queue()
            self.request_id = 0
            self.logged_in = False
            self.connected_once = False
            self.logins = 0
            self.reconnects = 0
            self.ticks = 0
            self.per_instrument = {name: 0 for name in args.instrument_list}
            self.subscribed = set()
            self.refused = set()
            self.unnamed_refusals = []  # refusals whose answer named none of ours
            self.last_error = None
            self.handshake_error = None  # the front refused the connection's handshake
            self.seen = {}              # events that arrived while waiting for others
            self.out = sys.stdout

        def next_id(self):
            self.request_id += 1
            return self.request_id

        # -- callbacks (on the API's threads) ---------------------------

        def OnFrontConnected(self):
            try:
                if self.connected_once:
                    self.reconnects += 1
                    self.say('connected to the front again; logging in')
                else:
                    self.say('connected to the front; logging in as %s/%s' % (args.broker, args.user))
                self.connected_once = True
                login = md.CPelkoFtdcReqUserLoginField()
                login.BrokerID = args.broker
                login.UserID = args.user
                login.Password = password
                login.UserProductInfo = PROG
                result = self.api.ReqUserLogin(login, self.next_id())
                if result != 0:
                    self.events.put(('error', 'the login request could not be sent (%d)' % result))
            except Exception as e:  # never let an exception into the API's thread
                self.events.put(('fatal', 'login request failed: %s' % e))

        def OnFrontDisconnected(self, reason):
            self.logged_in = False
            text = REASONS.get(reason, 'reason 0x%X' % reason)
            self.say('front disconnected: %s (0x%X); the API reconnects' % (text, reason))
            self.last_error = 'front disconnected: %s' % text

        def OnHeartBeatWarning(self, lapse):
            self.say('heartbeat warning: nothing heard from the front for %d s' % lapse)

        def OnRspError(self, info, request_id, is_last):
            error_id, msg = rsp_error(info)
            self.say('error from the front: %s (error %d)' % (msg or 'no text', error_id))
            self.last_error = '%s (error %d)' % (msg or 'no text', error_id)
            if not self.connected_once:
                self.handshake_error = self.last_error

        def OnRspUserLogin(self, rsp, info, request_id, is_last):
            error_id, msg = rsp_error(info)
            if error_id != 0:
                self.events.put(('fatal', 'login refused by the front: %s (error %d)'
                                 % (msg or 'no text', error_id)))
                return
            try:
                day = rsp.TradingDay if rsp is not None else '?'
                self.logins += 1
                self.logged_in = True
                self.say('logged in, trading day %s; subscribing to %s'
                         % (day, ','.join(args.instrument_list)))
                ids = [name.encode(WIRE_TEXT) for name in args.instrument_list]
                result = self.api.SubscribeMarketData(ids, len(ids))
                if result != 0:
                    self.events.put(('error', 'the subscription could not be sent (%d)' % result))
                self.events.put(('login', None))
            except Exception as e:
                self.events.put(('fatal', 'subscription failed: %s' % e))

        def OnRspSubMarketData(self, inst, info, request_id, is_last):
            error_id, msg = rsp_error(info)
            name = inst.InstrumentID if inst is not None else ''
            if name not in self.per_instrument:     # not an instrument asked for
                name = ''
            if error_id != 0:
                if name:
                    self.refuse([name], msg, error_id)
                else:
                    self.unnamed_refusals.append((msg, error_id))
            elif name:
                self.subscribed.add(name)
            if is_last:
                # A refusal that named no instrument of ours stands for those
                # of ours that no answer named.
                if self.unnamed_refusals:
                    unanswered = [n for n in args.instrument_list
                                  if n not in self.subscribed and n not in self.refused]
                    msg, error_id = self.unnamed_refusals[-1]
                    self.unnamed_refusals = []
                    if unanswered:
                        self.refuse(unanswered, msg, error_id)
                    else:
                        self.say('subscription refused: %s (error %d)' % (msg or 'no text', error_id))
                self.events.put(('subscribed', None))

        def refuse(self, names, msg, error_id):
            self.refused.update(names)
            self.say('subscription refused for %s: %s (error %d)'
                     % (','.join(names), msg or 'no text', error_id))

        def OnRspUserLogout(self, rsp, info, request_id, is_last):
            self.events.put(('logout', rsp_error(info)))

        def OnRtnDepthMarketData(self, d):
            if d is None or (args.ticks and self.ticks >= args.ticks):
                return
            name = d.InstrumentID
            self.per_instrument[name] = self.per_instrument.get(name, 0) + 1
            self.ticks += 1
            if not args.quiet:
                try:
                    self.out.write('%-10s last %-10s vol %-8d bid %s x %d  ask %s x %d  %s.%03d\n' % (
                        name, price(d.LastPrice), d.Volume, price(d.BidPrice1), d.BidVolume1,
                        price(d.AskPrice1), d.AskVolume1, d.UpdateTime, d.UpdateMillisec))
                    self.out.flush()
                except OSError:          # output closed (a pipe reader went away)
                    args.quiet = True
            if args.ticks and self.ticks == args.ticks:
                self.events.put(('done', None))

        def say(self, text):
            try:
                self.out.write('%s: %s\n' % (PROG, text))
                self.out.flush()
            except OSError:
                pass

        # -- the run (main thread) ---------------------------------------

        def wait(self, kinds, deadline):
            """Waits for the first event of the given kinds until deadline
            (monotonic; None: no deadline). 'fatal' always ends the wait with
            Failure. Returns (kind, value), or None at the deadline."""
            for kind in kinds:
                if kind in self.seen:
                    return kind, self.seen.pop(kind)
            while True:
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                try:
                    kind, value = self.events.get(timeout=0.2 if left is None else min(0.2, left))
                except queue.Empty:
                    continue
                if kind == 'fatal':
                    raise Failure(value)
                if kind == 'error':
                    self.say(value)
                    continue
                if kind in kinds:
                    return kind, value
                self.seen[kind] = value

    return Client()


def run(md, args, password, flow_path):
    client = make_client(md, args, password)
    api = md.CPelkoFtdcMdApi.CreateFtdcMdApi(flow_path)
    if api is None:
        raise Failure('the API could not be created with the flow directory %s' % flow_path)
    client.api = api
    status = 0
    interrupted = None
    started = time.monotonic()
    try:
        api.RegisterSpi(client)
        for front in args.front:
            api.RegisterFront(front)
        api.Init()
        client.say('connecting to %s' % ', '.join(args.front))

        # Connected and logged in within the connection time-out.
        if client.wait(('login',), started + args.connect_timeout) is None:
            if client.handshake_error and not client.connected_once:
                raise Failure('the front %s refused the connection: %s'
                              % (', '.join(args.front), client.handshake_error))
            if not client.connected_once:
                why = 'no front answered within %g s' % args.connect_timeout
            else:
                why = 'no login answer within %g s' % args.connect_timeout
            if client.last_error:
                why += '; last: ' + client.last_error
            raise Failure('cannot reach the front %s: %s' % (', '.join(args.front), why))

        # The subscription answer; all refused ends the run.
        got = client.wait(('subscribed',), time.monotonic() + args.connect_timeout)
        if got is not None and client.refused and not client.subscribed:
            raise Failure('no instrument could be subscribed (%s)' % ','.join(sorted(client.refused)))

        client.wait(('done',), started + args.seconds if args.seconds else None)
    except KeyboardInterrupt:
        client.say('interrupted')
        # Before the login the run did not get what it was started for.
        if not client.logins:
            status = 1
            if client.connected_once:
                interrupted = 'interrupted before the front answered the login'
            else:
                interrupted = ('interrupted while connecting to %s: no front answered'
                               % ', '.join(args.front))
    except Failure:
        status = 1
        raise
    finally:
        # Ctrl-C from here on would leave the API half released.
        old = signal.signal(signal.SIGINT, signal.SIG_IGN)
        old_term = signal.signal(signal.SIGTERM, signal.SIG_IGN)
        try:
            if client.logged_in:
                logout = md.CPelkoFtdcUserLogoutField()
                logout.BrokerID = args.broker
                logout.UserID = args.user
                if api.ReqUserLogout(logout, client.next_id()) == 0:
                    try:
                        got = client.wait(('logout',), time.monotonic() + 2.0)
                    except Failure:
                        got = None
                    if got is None:
                        client.say('no logout answer within 2 s')
                    elif got[1][0] != 0:
                        client.say('logout answered with error %d: %s' % got[1])
                    else:
                        client.say('logged out')
            api.Release()
            client.api = None
            if client.logins and status == 0:
                summary(client, time.monotonic() - started)
        finally:
            signal.signal(signal.SIGINT, old)
            signal.signal(signal.SIGTERM, old_term)
    if interrupted:
        raise Failure(interrupted)
    return status


def summary(client, elapsed):
    out = client.out
    out.write('%s: %d records in %.1f s, %d reconnect%s\n'
              % (PROG, client.ticks, elapsed, client.reconnects, '' if client.reconnects == 1 else 's'))
    for name, n in client.per_instrument.items():
        out.write('  %-12s %d\n' % (name, n))
    out.flush()


def stop_on_signal(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        check_args(args)
        password = read_password(args)
        flow_path = make_flow_dir(args.flow_dir)
    except UsageError as e:
        parser.print_usage(sys.stderr)
        sys.stderr.write('%s: error: %s\n' % (PROG, e))
        return 2
    except KeyboardInterrupt:
        # At the password prompt: the cursor is still behind the prompt.
        sys.stderr.write('%s%s: interrupted\n' % ('\n' if sys.stderr.isatty() else '', PROG))
        return 130
    # A termination request ends the run like Ctrl-C: logout, release, summary.
    signal.signal(signal.SIGTERM, stop_on_signal)
    try:
        md = import_module()
        return run(md, args, password, flow_path)
    except Failure as e:
        sys.stdout.flush()
        sys.stderr.write('%s: %s\n' % (PROG, e))
        return 1
    except KeyboardInterrupt:
        sys.stderr.write('%s: interrupted\n' % PROG)
        return 130


if __name__ == '__main__':
    sys.exit(main())
