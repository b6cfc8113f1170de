"""The fault mix of the loopback test front (testfront.py --fault-mix SEED).

Each session the front accepts draws, from a random generator seeded with the
mix seed and the session number, one way to misbehave: the connection dropped
during the handshake, during the login or after a number of depth records
(between records or inside one), a package with a bad transport header or
content length, silence past the client's heartbeat time-out, slow writes
with pauses, a burst of records, a refused verification or login, or a pause
of the listener long enough for the client to ask its name server again. A
name server (answering, answering cut short, or not at all) and a UDP
market-data server (datagrams lost, repeated, reordered and sent from a wrong
sender) run beside it. What every session, name-server answer and UDP stream
did goes as one JSON line to the report file, so that a client's account can
be held against it.

The records follow the model below, which the soak clients use to check every
field they receive: the static members depend on the instrument only, the
moving ones on the connection and the record's sequence number as well. The
connection (the session id of the login answer) is in OpenInterest, the
sequence number in Volume, and a full record carries both as "<conn>/<seq>"
in its first reserved member (reserve1).
"""

import json
import random
import select
import socket
import struct
import threading
import time

import frontproto as fp

DBL_MAX = 1.7976931348623157e308
TID_DEPTH, TID_DEPTH_COMPACT = 0xF101, 0xF103

# ---------------------------------------------------------------------------
# Record model

TCP_EXCHANGE = 'PKFE'
UDP_EXCHANGE = 'PKFU'
WRONG_EXCHANGE = 'WRONG'
UPDATE_TIME = '09:30:00'
UDP_UPDATE_TIME = '10:00:00'


def tcp_name(i):
    return 's%05d' % i


def udp_name(j):
    return 'u%03d' % j


def tcp_base(i):
    return 1000.0 + (i % 4000)


def udp_base(j):
    return 2000.0 + j


def probe(conn, i):
    """An instrument that, on this connection, gets compact records only and
    none with the parts that fill the store's base members: its records show
    those members zero unless the store kept them from an earlier connection."""
    return (conn + i) % 4 == 0


def base_prices(b):
    """The prices both kinds of record derive alike from an instrument's base."""
    return dict(PreSettlementPrice=b, PreClosePrice=b + 0.25, OpenPrice=b + 0.5, HighestPrice=b + 16,
                LowestPrice=b - 16, BidPrice1=b - 0.25, AskPrice1=b + 0.25, LowerLimitPrice=b - 100,
                ClosePrice=DBL_MAX, SettlementPrice=DBL_MAX, CurrDelta=DBL_MAX, PreDelta=0.0)


def tcp_static(i, trading_day):
    b = tcp_base(i)
    name = tcp_name(i)
    rec = dict(base_prices(b), TradingDay=trading_day, ExchangeID=TCP_EXCHANGE,
               PreOpenInterest=1000.0 + i, UpperLimitPrice=b + 100, UpdateTime=UPDATE_TIME,
               AveragePrice=b + 0.125, ActionDay=trading_day, InstrumentID=name,
               ExchangeInstID=name, BandingUpperPrice=b + 90, BandingLowerPrice=b - 90)
    for n in range(2, 6):
        rec['BidPrice%d' % n] = b - 0.5 * n
        rec['BidVolume%d' % n] = 10 * n
        rec['AskPrice%d' % n] = b + 0.5 * n
        rec['AskVolume%d' % n] = 10 * n + 1
    return rec


def tcp_moving(conn, seq, i):
    b = tcp_base(i)
    return dict(LastPrice=b + 0.25 * ((seq * 7 + conn) % 64), Volume=seq, Turnover=2.0 * seq,
                OpenInterest=float(conn), BidVolume1=seq % 1000 + 1, AskVolume1=(seq * 3) % 1000 + 1,
                UpdateMillisec=seq % 1000)


def stamp(conn, seq):
    return '%d/%d' % (conn, seq)


# Members of the store that only the base, exchange and banding parts of a
# compact record (or a full record) fill.
BASE_MEMBERS = ('TradingDay', 'PreSettlementPrice', 'PreClosePrice', 'PreOpenInterest', 'PreDelta',
                'ExchangeID', 'BandingUpperPrice', 'BandingLowerPrice')


def expected_tcp(conn, seq, i, trading_day, full, got_full):
    """The record the client's callback should see: for a full record the one
    sent; for a compact one the store's merge of this connection's records."""
    rec = tcp_static(i, trading_day)
    rec.update(tcp_moving(conn, seq, i))
    rec['reserve1'] = stamp(conn, seq) if full else ''
    rec['reserve2'] = ''
    if not full:
        if not got_full:
            rec['ExchangeInstID'] = ''
        if probe(conn, i):
            for m in BASE_MEMBERS:
                rec[m] = '' if m in ('TradingDay', 'ExchangeID') else 0.0
    return rec


def udp_fields(conn, u, j, trading_day, wrong=False):
    """The members a UDP record carries (UpperLimitPrice absent on every
    second record)."""
    b = udp_base(j)
    return dict(base_prices(b), InstrumentID=udp_name(j), LastPrice=b + 0.25 * ((u * 5 + conn) % 64),
                PreOpenInterest=500.0 + j, Volume=u, Turnover=2.0 * u, OpenInterest=float(conn),
                UpdateTime=UDP_UPDATE_TIME, UpdateMillisec=u % 1000, BidVolume1=u % 1000 + 1,
                AskVolume1=(u * 3) % 1000 + 1, ExchangeID=WRONG_EXCHANGE if wrong else UDP_EXCHANGE,
                UpperLimitPrice=b + 100 if u % 2 else DBL_MAX, ActionDay=trading_day)


def expected_udp(conn, u, j, trading_day, upper_stored):
    """The record the callback should see for a UDP record: as sent, completed
    from the store (which holds only UDP records for these instruments, and
    every member the text record does not carry as zero); `upper_stored`: an
    earlier record of the instrument since the store was emptied carried an
    upper limit."""
    rec = udp_fields(conn, u, j, trading_day)
    if rec['UpperLimitPrice'] == DBL_MAX and upper_stored:
        rec['UpperLimitPrice'] = udp_base(j) + 100
    rec.update(TradingDay='', ExchangeInstID='', reserve1='', reserve2='', AveragePrice=0.0,
               BandingUpperPrice=0.0, BandingLowerPrice=0.0)
    for n in range(2, 6):
        for side in ('Bid', 'Ask'):
            rec['%sPrice%d' % (side, n)] = 0.0
            rec['%sVolume%d' % (side, n)] = 0
    return rec


UDP_ORDER = ('InstrumentID', 'LastPrice', 'PreSettlementPrice', 'PreClosePrice', 'PreOpenInterest',
             'OpenPrice', 'HighestPrice', 'LowestPrice', 'Volume', 'Turnover', 'OpenInterest',
             'ClosePrice', 'SettlementPrice', 'UpdateTime', 'UpdateMillisec', 'BidPrice1',
             'BidVolume1', 'AskPrice1', 'AskVolume1', 'ExchangeID', 'UpperLimitPrice',
             'LowerLimitPrice', 'PreDelta', 'CurrDelta', 'ActionDay')
UDP_INTS = ('Volume', 'UpdateMillisec', 'BidVolume1', 'AskVolume1')
UDP_TEXTS = ('InstrumentID', 'UpdateTime', 'ExchangeID', 'ActionDay')


def udp_datagram(u, values):
    out = bytearray(b'\x60%d^' % u)
    for m in UDP_ORDER:
        v = values[m]
        if m in UDP_TEXTS:
            out += v.encode()
        elif m in UDP_INTS:
            out += b'%d' % v
        elif v >= DBL_MAX:
            out += b'\xff'
        else:
            out += b'%.3f' % v
        out += b'^'
    out += b'~'
    return bytes(out)


UDP_LOGIN = b'\x600x00003000'
UDP_LOGIN_RSP = b'\x600x00003001'

# ---------------------------------------------------------------------------
# Packages with members patched in place


class Template:
    """A package's wire bytes and the offsets of its members, so that moving
    members are written into a copy without encoding the package again."""

    HEAD = fp.TRANSPORT_HEADER_SIZE + 2 + fp.FTDC_HEADER_SIZE

    def __init__(self, tid, parts):
        pkg = fp.FtdcPackage(tid)
        self.offsets = {}
        at = self.HEAD
        for name, values in parts:
            ft = fp.field_type(name)
            pkg.add(name, **values)
            for m in ft.members:
                self.offsets.setdefault(m.name, (at + 4 + m.stream_offset, m.kind, m.width))
            at += 4 + len(pkg.fields[-1][1])
        self.wire = pkg.wire()

    def fill(self, values):
        buf = bytearray(self.wire)
        for name, v in values.items():
            at, kind, width = self.offsets[name]
            if kind == 'double':
                struct.pack_into('>d', buf, at, v)
            elif kind == 'int':
                struct.pack_into('>i', buf, at, v)
            else:
                raw = v.encode()
                buf[at:at + width] = raw + bytes(width - len(raw))
        return buf


COMPACT_PARTS = (
    ('MarketDataStatic', ('OpenPrice', 'HighestPrice', 'LowestPrice', 'ClosePrice', 'UpperLimitPrice',
                          'LowerLimitPrice', 'SettlementPrice', 'CurrDelta')),
    ('MarketDataLastMatch', ('LastPrice', 'Volume', 'Turnover', 'OpenInterest')),
    ('MarketDataBestPrice', ('BidPrice1', 'BidVolume1', 'AskPrice1', 'AskVolume1')),
    ('MarketDataBid23', ('BidPrice2', 'BidVolume2', 'BidPrice3', 'BidVolume3')),
    ('MarketDataAsk23', ('AskPrice2', 'AskVolume2', 'AskPrice3', 'AskVolume3')),
    ('MarketDataBid45', ('BidPrice4', 'BidVolume4', 'BidPrice5', 'BidVolume5')),
    ('MarketDataAsk45', ('AskPrice4', 'AskVolume4', 'AskPrice5', 'AskVolume5')),
    ('MarketDataAveragePrice', ('AveragePrice',)),
)
WHOLE_PARTS = (
    ('MarketDataBase', ('TradingDay', 'PreSettlementPrice', 'PreClosePrice', 'PreOpenInterest',
                        'PreDelta')),
    ('MarketDataExchange', ('ExchangeID',)),
    ('MarketDataBandingPrice', ('BandingUpperPrice', 'BandingLowerPrice')),
)


class InstrumentTemplates:
    """The three packages of one instrument: full, compact, compact with
    every part."""

    def __init__(self, i, trading_day):
        rec = tcp_static(i, trading_day)
        rec.update(tcp_moving(1, 1, i))

        def part(name, members):
            return name, {m: rec[m] for m in members}
        self.full = Template(TID_DEPTH, [('DepthMarketData', dict(rec, OldInstrumentID=stamp(1, 1)))])
        head = part('MarketDataUpdateTime', ('UpdateTime', 'UpdateMillisec', 'ActionDay', 'InstrumentID'))
        self.compact = Template(TID_DEPTH_COMPACT, [head] + [part(*p) for p in COMPACT_PARTS])
        self.whole = Template(TID_DEPTH_COMPACT, [head] + [part(*p) for p in WHOLE_PARTS + COMPACT_PARTS])


def record_bytes(tpl, conn, seq, i, full, compress=False):
    moving = tcp_moving(conn, seq, i)
    if full:
        moving['OldInstrumentID'] = stamp(conn, seq)
    raw = tpl.fill(moving)
    return compressed(raw) if compress else raw


def compressed(wire):
    """A package's wire bytes with its FTDC package zero-compressed, when
    that is shorter."""
    body = bytes(wire[fp.TRANSPORT_HEADER_SIZE + 2:])
    packed = fp.zero_compress(body)
    if len(packed) >= len(body):
        return wire
    return bytearray(fp.pack_transport(fp.TYPE_COMPRESS, bytes((wire[4], fp.COMPRESS_ZERO)) + packed))


# ---------------------------------------------------------------------------
# Fault plans

FAULT_WEIGHTS = (
    ('drop', 28), ('cut', 10), ('bad-header', 7), ('bad-length', 7), ('handshake-drop', 6),
    ('login-drop', 6), ('bad-verify', 5), ('login-refused', 5), ('slow', 8), ('burst', 8),
    ('down', 3), ('silence', 1),
)
# Silence lasts until the client's read time-out (two minutes): only on request.
DEFAULT_FAULTS = tuple(f for f, _ in FAULT_WEIGHTS if f != 'silence')
ALL_FAULTS = tuple(f for f, _ in FAULT_WEIGHTS) + ('clean',)

# The disconnect reason a client should report for each fault.
EXPECTED_REASON = {f: 0x1001 for f in ALL_FAULTS}
# A refused verification: the client ends the session itself (handshake failed).
EXPECTED_REASON.update({'bad-header': 0x2003, 'bad-length': 0xA001, 'silence': 0x2001, 'bad-verify': 0xA002})

DOWN_SECONDS = 12.0          # listener closed: three failed attempts, then the name server
SLOW_RECORDS = 400           # at most this many records in a slow session
BURST_ROUNDS = 5


class Plan:
    def __init__(self, rng, faults, max_records):
        weights = [(f, w) for f, w in FAULT_WEIGHTS if f in faults]
        if 'clean' in faults or not weights:
            self.fault = 'clean'
        else:
            self.fault = rng.choices([f for f, _ in weights], [w for _, w in weights])[0]
        limit = SLOW_RECORDS if self.fault == 'slow' else max_records
        self.after = rng.randint(1, max(1, limit)) if self.fault != 'clean' else -1
        self.half = rng.random() < 0.5          # drops: half a package before the close
        self.compress = rng.random() < 0.3      # packages zero-compressed where that is shorter
        self.rng = rng


def plan_for(seed, sid, faults, max_records):
    """The plan of a session: the same for the same seed and session."""
    return Plan(random.Random(seed * 1000003 + sid), faults, max_records)


class Report:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.f = open(path, 'a') if path else None

    def write(self, **line):
        if self.f is None:
            return
        with self.lock:
            self.f.write(json.dumps(line, sort_keys=True) + '\n')
            self.f.flush()


class FaultMix:
    """Shared by the sessions of one front: plans, templates, report, the name
    server and the UDP server."""

    def __init__(self, cfg, port, log, closed):
        self.cfg = cfg
        self.closed = closed              # the exception that ends a session
        self.seed = cfg.fault_mix
        self.faults = tuple(cfg.mix_faults.split(',')) if cfg.mix_faults else DEFAULT_FAULTS
        for f in self.faults:
            if f not in ALL_FAULTS:
                raise ValueError('unknown fault %r' % f)
        self.port = port
        self.log = log
        self.report = Report(cfg.report)
        self.templates = {}
        self.templates_lock = threading.Lock()
        self.down_until = 0.0
        self.ns = NameServer(self) if cfg.name_server else None
        self.udp = UdpServer(self) if cfg.udp_instruments else None

    def instrument_names(self):
        return [tcp_name(i) for i in range(self.cfg.mix_instruments)]

    def plan(self, sid):
        return plan_for(self.seed, sid, self.faults, self.cfg.mix_records)

    def template(self, i):
        tpl = self.templates.get(i)
        if tpl is None:
            with self.templates_lock:
                tpl = self.templates.get(i)
                if tpl is None:
                    tpl = self.templates[i] = InstrumentTemplates(i, self.cfg.trading_day)
        return tpl

    def start(self):
        self.report.write(kind='start', seed=self.seed, port=self.port,
                          ns_port=self.ns.port if self.ns else 0, faults=list(self.faults),
                          instruments=self.cfg.mix_instruments, udp_instruments=self.cfg.udp_instruments)
        for server in (self.ns, self.udp):
            if server is not None:
                threading.Thread(target=server.run, daemon=True).start()


class FaultMixin:
    """The session behaviour of the fault mix, over ClientSession."""

    def __init__(self, front, sock, sid):
        super().__init__(front, sock, sid)
        self.mix = front.mix
        self.plan = self.mix.plan(sid)
        self.fault = None                 # the single-fault options stay off
        self.seq = 0
        self.sent_instruments = set()
        self.got_full = set()
        self.verified = False
        self.logged_in = False
        self.silent = False
        self.close_at = None
        self.played = None
        self.rounds = 0
        self.max_subscribed = 0

    # -- writing ----------------------------------------------------------

    def send(self, pkg):
        self.send_bytes(pkg.wire(self.plan.compress))

    def send_bytes(self, data):
        if self.silent:
            return
        if self.plan.fault != 'slow':
            super().send_bytes(data)
            return
        rng = self.plan.rng
        view = memoryview(data)
        at = 0
        while at < len(view):
            n = rng.randint(1, 512)
            self.sock.sendall(view[at:at + n])
            at += n
            time.sleep(rng.uniform(0.0002, 0.002))
        self.last_send = time.monotonic()

    def finish(self):
        self.end_udp()
        super().finish()

    def end_udp(self):
        udp = self.mix.udp
        if udp is not None and udp.end(self.sid):
            time.sleep(0.1)     # datagrams in flight are taken before the TCP session goes

    # -- the session's course ---------------------------------------------

    def run(self):
        self.log_line('fault mix: %s after %d records' % (self.plan.fault, self.plan.after))
        try:
            super().run()
        finally:
            self.end_udp()
            self.mix.report.write(kind='session', sid=self.sid, fault=self.plan.fault,
                                  compressed=self.plan.compress,
                                  played=self.played, verified=self.verified,
                                  logged_in=self.logged_in, records=self.records,
                                  subscribed=self.max_subscribed, rounds=self.rounds)

    def log_line(self, text):
        self.mix.log(self.sid, text)

    def on_handshake(self, pkg):
        if self.plan.fault == 'handshake-drop':
            self.drop_in_answer(pkg, 0x3026, 'handshake-drop')
        super().on_handshake(pkg)

    def on_verify(self, pkg):
        super().on_verify(pkg)
        self.verified = self.state == 'verified'

    def verify_allowed(self):
        return not self.refuses('bad-verify')

    def login_allowed(self):
        return not self.refuses('login-refused')

    def refuses(self, fault):
        """True when the session's fault is this refusal: the session ends
        0.3 s after it."""
        if self.plan.fault != fault:
            return False
        self.played = fault
        self.close_at = time.monotonic() + 0.3
        return True

    def on_login(self, pkg):
        if self.plan.fault == 'login-drop':
            self.drop_in_answer(pkg, 0x3001, 'login-drop')
        super().on_login(pkg)
        if self.state == 'logged-in' and not self.logged_in:
            self.logged_in = True
            if self.mix.udp is not None:
                self.mix.udp.allow(self.sid)

    def drop_in_answer(self, req, tid, fault):
        """Ends the session instead of answering, or after half the answer."""
        self.played = fault
        if self.plan.half:
            raw = self.answer(req, tid).add('RspInfo', ErrorID=0).wire()
            self.send_bytes(raw[:len(raw) // 2])
        raise self.closed('fault %s' % fault)

    def closed(self, text):
        return self.mix.closed(text, True)

    def on_subscription(self, pkg):
        super().on_subscription(pkg)
        self.max_subscribed = max(self.max_subscribed, len(self.subscribed))

    def play_login_fault(self):
        pass

    # -- streaming --------------------------------------------------------

    def streaming(self):
        if self.close_at is not None and time.monotonic() >= self.close_at:
            raise self.closed('fault %s: closing' % self.played)
        if self.state != 'logged-in' or self.faulted or self.silent or not self.subscribed:
            return False
        if not self.cfg.count:
            return True
        # A bounded run streams its rounds once every instrument is subscribed.
        return len(self.subscribed) == len(self.front.instruments) and self.rounds < self.cfg.count

    def stream_once(self):
        rounds = BURST_ROUNDS if self.plan.fault == 'burst' and self.rounds == 0 else 1
        for _ in range(rounds):
            if self.stream_round():
                return

    def stream_round(self):
        """One record per subscribed instrument; True when the session's fault
        was played."""
        names = list(self.subscribed)
        self.rounds += 1
        out = bytearray()
        for name in names:
            i = int(name[1:])
            conn = self.sid
            first = i not in self.sent_instruments
            self.sent_instruments.add(i)
            tpl = self.mix.template(i)
            seq = self.seq + 1
            if probe(conn, i):
                kind = 'compact'
            elif first:
                kind = 'full' if (conn + i) % 4 == 1 else 'whole'
            else:
                kind = 'full' if seq % 3 == 0 else 'compact'
            raw = record_bytes({'full': tpl.full, 'compact': tpl.compact, 'whole': tpl.whole}[kind],
                               conn, seq, i, kind == 'full', self.plan.compress)
            if self.records == self.plan.after:
                self.flush(out)
                self.play(raw)
                return True
            out += raw
            self.seq = seq
            self.records += 1
            if len(out) >= 65536:
                self.flush(out)
                out = bytearray()
        self.flush(out)
        if self.records == self.plan.after:
            self.play(None)
            return True
        return False

    def flush(self, out):
        if out:
            self.send_bytes(out)

    def play(self, next_raw):
        fault = self.plan.fault
        self.played = fault
        if fault == 'clean':
            self.played = None
            self.faulted = True
            return
        if fault == 'silence':
            self.end_udp()
            self.silent = True
            self.log_line('fault silence after %d records' % self.records)
            return
        if fault in ('bad-header', 'bad-length'):
            self.end_udp()
            if fault == 'bad-header':
                self.send_bytes(struct.pack('>BBH', fp.TYPE_COMPRESS, 0, fp.TRANSPORT_MAX_BODY + 1))
            else:
                pkg = fp.FtdcPackage(TID_DEPTH)
                pkg.add('RspInfo', ErrorID=0)
                raw = bytearray(pkg.to_bytes())
                struct.pack_into('>H', raw, 14, len(raw) - fp.FTDC_HEADER_SIZE + 1)
                self.send_bytes(fp.pack_transport(fp.TYPE_COMPRESS, fp.pack_compress(bytes(raw))))
            self.faulted = True
            raise self.closed('fault %s after %d records' % (fault, self.records))
        if fault == 'down':
            # The listener goes before the connection, so that the client's
            # next attempt is refused rather than reset.
            self.end_udp()
            self.front.pause_listening(DOWN_SECONDS)
        if fault == 'cut' and next_raw is not None:
            self.end_udp()
            self.send_bytes(bytes(next_raw[:self.plan.rng.randint(1, len(next_raw) - 1)]))
        raise self.closed('fault %s after %d records' % (fault, self.records))


# ---------------------------------------------------------------------------
# Name server

class NameServer:
    MODES = (('answer', 70), ('cut', 15), ('none', 15))

    def __init__(self, mix):
        self.mix = mix
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.count = 0

    def run(self):
        while True:
            conn, _ = self.sock.accept()
            self.count += 1
            threading.Thread(target=self.answer, args=(conn, self.count), daemon=True).start()

    def answer(self, conn, n):
        rng = random.Random(self.mix.seed * 7919 + n)
        mode = rng.choices([m for m, _ in self.MODES], [w for _, w in self.MODES])[0]
        record = struct.pack('>4s', socket.inet_aton('127.0.0.1')) + struct.pack('<H', self.mix.port)
        try:
            conn.settimeout(2.0)
            request = b''
            while len(request) < 28:
                chunk = conn.recv(28 - len(request))
                if not chunk:
                    break
                request += chunk
            if mode == 'answer':
                conn.sendall(b'\x01\x01' + record)
            elif mode == 'cut':
                # Either the first front and part of a second, or a part of the first only.
                if rng.random() < 0.7:
                    conn.sendall(b'\x01\x02' + record + record[:3])
                else:
                    mode = 'cut-empty'
                    conn.sendall(b'\x01\x01' + record[:3])
            self.mix.log('ns', 'name-server request %d: %s' % (n, mode))
            self.mix.report.write(kind='ns', n=n, mode=mode, request=len(request))
            deadline = time.monotonic() + 6.0
            while time.monotonic() < deadline:
                r, _, _ = select.select([conn], [], [], 0.5)
                if r and not conn.recv(4096):
                    break
        except OSError:
            pass
        finally:
            conn.close()


# ---------------------------------------------------------------------------
# UDP market-data server

class UdpStream:
    def __init__(self, key, addr, seed):
        self.key = key
        self.addr = addr
        self.rng = random.Random(seed * 104729 + key)
        self.u = 0
        self.held = None
        self.stats = dict(sent=0, distinct=0, lost=0, repeated=0, reordered=0, wrong=0, heartbeats=0)


class UdpServer:
    RATE = 200.0          # datagrams a second per stream

    def __init__(self, mix):
        self.mix = mix
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(('127.0.0.1', mix.port))
        self.wrong = []
        for addr in (('127.0.0.1', 0), ('127.0.0.2', mix.port)):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                s.bind(addr)
                self.wrong.append(s)
            except OSError:
                s.close()
        self.lock = threading.Lock()
        self.allowed = set()
        self.streams = {}        # key -> UdpStream

    def allow(self, key):
        with self.lock:
            self.allowed.add(key)

    def end(self, key):
        """Stops the stream of a TCP session and reports it; True when one ran."""
        with self.lock:
            self.allowed.discard(key)
            stream = self.streams.pop(key, None)
        if stream is None:
            return False
        if stream.held is not None:           # never sent: lost after all
            stream.stats['reordered'] -= 1
            stream.stats['distinct'] -= 1
            stream.stats['lost'] += 1
        self.mix.report.write(kind='udp', key=key, **stream.stats)
        return True

    def run(self):
        next_send = time.monotonic()
        while True:
            timeout = max(0.0, next_send - time.monotonic())
            r, _, _ = select.select([self.sock], [], [], timeout)
            if r:
                data, addr = self.sock.recvfrom(2048)
                self.on_datagram(data, addr)
            if time.monotonic() >= next_send:
                with self.lock:
                    for stream in list(self.streams.values()):
                        self.send_one(stream)
                next_send += 1.0 / self.RATE
                next_send = max(next_send, time.monotonic() - 0.5)

    def on_datagram(self, data, addr):
        if not data.startswith(UDP_LOGIN) or not data.endswith(b'~'):
            return
        try:
            key = int(data[len(UDP_LOGIN):-1])
        except ValueError:
            return
        with self.lock:
            if key not in self.allowed:
                return
            self.sock.sendto(UDP_LOGIN_RSP + b'%d~' % key, addr)
            stream = self.streams.get(key)
            if stream is None or stream.addr != addr:
                if stream is not None:
                    self.mix.report.write(kind='udp', key=key, **stream.stats)
                self.streams[key] = UdpStream(key, addr, self.mix.seed)
                self.mix.log(key, 'UDP login from %s:%d' % addr)

    def send_one(self, stream):
        rng = stream.rng
        st = stream.stats
        day = self.mix.cfg.trading_day
        m = self.mix.cfg.udp_instruments
        r = rng.random()
        if r < 0.03 and self.wrong:
            st['wrong'] += 1
            j = rng.randrange(m)
            raw = udp_datagram(0, udp_fields(stream.key, 0, j, day, wrong=True))
            self.wrong[rng.randrange(len(self.wrong))].sendto(raw, stream.addr)
            return
        if r < 0.05:
            st['heartbeats'] += 1
            self.sock.sendto(b'\x60\x7e', stream.addr)
            return
        stream.u += 1
        u = stream.u
        j = (u - 1) % m
        raw = udp_datagram(u, udp_fields(stream.key, u, j, day))
        if r < 0.08:
            st['lost'] += 1
            return
        st['distinct'] += 1
        if r < 0.11:
            st['repeated'] += 1
            self.send(stream, raw)
            self.send(stream, raw)
            return
        if r < 0.14 and stream.held is None:
            st['reordered'] += 1
            stream.held = raw
            return
        self.send(stream, raw)
        if stream.held is not None:
            self.send(stream, stream.held)
            stream.held = None

    def send(self, stream, raw):
        try:
            self.sock.sendto(raw, stream.addr)
            stream.stats['sent'] += 1
        except OSError:
            pass
