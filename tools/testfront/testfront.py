#!/usr/bin/python3
"""Loopback test front of the FTD protocol.

Accepts clients on 127.0.0.1 (or ::1 with --host ::1) only and speaks to
each: transport framing with heartbeats and the write time-out it wants, the
API handshake (0x3025 to 0x3028) with the test front's RSA key, login and
logout, the market-data subscriptions and their answers, and depth market
data for the subscribed instruments as full (0xF101) and compact (0xF103)
records. On request it plays one fault. One line per event goes to standard
error; passwords and keys are never written.

Start:  /usr/bin/python3 tools/testfront/testfront.py --port 0
It prints "listening 127.0.0.1:<port>" ("listening ::1:<port>") on standard
output once it accepts.
"""

import argparse
import hashlib
import os
import random
import select
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frontproto as fp  # noqa: E402
import faultmix  # noqa: E402

DBL_MAX = 1.7976931348623157e308

# Transaction ids.
TID_ERROR = 0x1
TID_LOGIN, TID_LOGIN_RSP = 0x3000, 0x3001
TID_LOGOUT, TID_LOGOUT_RSP = 0x3002, 0x3003
TID_MULTICAST_READY = 0x3013
TID_USER_SYSTEM_INFO = 0x3024
TID_HANDSHAKE, TID_HANDSHAKE_RSP = 0x3025, 0x3026
TID_VERIFY, TID_VERIFY_RSP = 0x3027, 0x3028
TID_QRY_MULTICAST_INSTRUMENT, TID_QRY_MULTICAST_INSTRUMENT_RSP = 0x8348, 0x8349
TID_DEPTH, TID_DEPTH_COMPACT = 0xF101, 0xF103

# Instrument subscriptions: request id -> (answer id, record type, kind).
SUBSCRIPTIONS = {
    0x4401: (0x4402, 'SpecificInstrument', 'sub-md'),
    0x4403: (0x4404, 'SpecificInstrument', 'unsub-md'),
    0x4405: (0x4406, 'Exchange', 'sub-md-exchange'),
    0x4407: (0x4408, 'Exchange', 'unsub-md-exchange'),
    0x4409: (0x440A, 'SpecificInstrument', 'sub-quote'),
    0x440B: (0x440C, 'SpecificInstrument', 'unsub-quote'),
}

# Error ids of the test front's answers.
ERR_NONE = 0
ERR_LOGIN = 3
ERR_NOT_LOGGED_IN = 4
ERR_UNSUPPORTED_API = 7
ERR_VERIFY = 8
ERR_NOT_VERIFIED = 9
ERR_UNSUPPORTED_REQUEST = 12
ERR_UNKNOWN_INSTRUMENT = 16
ERR_UNKNOWN_EXCHANGE = 17

ERROR_TEXT = {
    ERR_NONE: '',
    ERR_LOGIN: 'login refused: unknown broker, user or wrong password',
    ERR_NOT_LOGGED_IN: 'not logged in',
    ERR_UNSUPPORTED_API: 'API version not supported by this front',
    ERR_VERIFY: 'API key verification failed',
    ERR_NOT_VERIFIED: 'handshake not completed',
    ERR_UNSUPPORTED_REQUEST: 'request not supported by the test front',
    ERR_UNKNOWN_INSTRUMENT: 'instrument not found',
    ERR_UNKNOWN_EXCHANGE: 'exchange not found',
}

FAULTS = ('refuse-handshake', 'bad-verify', 'drop-after-login', 'bad-transport-header',
          'bad-content-length', 'silence', 'old-version')

RECORDS_PER_ANSWER = 30          # records of one answer package
STAMP_MARK = b'S' * 19           # place of the send stamp in a record template
STAMP_CHUNK = 64 * 1024          # bytes of stamped records per send
VOLUME_MULTIPLE = 10
STOP_BOUND = 2.0                 # seconds the open sessions have to end at a stop

_log_lock = threading.Lock()


def text(raw):
    """A text member's bytes up to the first NUL, for comparing and logging."""
    return raw.split(b'\0', 1)[0].decode('gb18030', 'replace')


def log(sid, text):
    stamp = time.strftime('%H:%M:%S', time.localtime()) + '.%03d' % (int(time.time() * 1000) % 1000)
    with _log_lock:
        sys.stderr.write('%s testfront [%s] %s\n' % (stamp, sid, text))
        sys.stderr.flush()


# ---------------------------------------------------------------------------
# Market model

class Instrument:
    def __init__(self, instrument_id, exchange, price, tick):
        self.id = instrument_id
        self.exchange = exchange
        self.price = price
        self.tick = tick


def parse_instruments(text, exchange):
    """ID[:price[:tick]] entries separated by commas."""
    out = []
    for entry in filter(None, (e.strip() for e in text.split(','))):
        parts = entry.split(':')
        if len(parts) > 3 or not parts[0] or len(parts[0].encode()) > 80:
            raise ValueError('bad instrument %r' % entry)
        price = float(parts[1]) if len(parts) > 1 else 1000.0
        if len(parts) > 2:
            tick = float(parts[2])
        else:
            tick = 10 ** max(-2, len(str(int(price))) - 4) if price >= 1 else 0.01
        if price <= 0 or tick <= 0:
            raise ValueError('bad price or tick in %r' % entry)
        out.append(Instrument(parts[0], exchange, price, tick))
    return out


class Quote:
    """One instrument's running depth record within one session."""

    def __init__(self, inst, seed, trading_day):
        self.inst = inst
        h = hashlib.sha256(('%s/%d' % (inst.id, seed)).encode()).digest()
        self.rng = random.Random(int.from_bytes(h[:8], 'big'))
        tick = inst.tick
        self.pre_settle = self._round(inst.price)
        self.pre_close = self._round(inst.price + tick * self.rng.randint(-5, 5))
        self.open = self._round(inst.price + tick * self.rng.randint(-5, 5))
        self.last = self.open
        self.high = self.open
        self.low = self.open
        self.volume = 0
        self.turnover = 0.0
        self.pre_oi = float(self.rng.randint(10000, 200000))
        self.oi = self.pre_oi
        self.upper = self._round(self.pre_settle * 1.1)
        self.lower = self._round(self.pre_settle * 0.9)
        self.trading_day = trading_day
        self.sent = 0

    def _round(self, price):
        t = self.inst.tick
        return round(round(price / t) * t, 6)

    def step(self):
        t = self.inst.tick
        self.last = min(self.upper, max(self.lower, self._round(self.last + t * self.rng.randint(-2, 2))))
        self.high = max(self.high, self.last)
        self.low = min(self.low, self.last)
        traded = self.rng.randint(1, 20)
        self.volume += traded
        self.turnover += traded * self.last * VOLUME_MULTIPLE
        self.oi = max(0.0, self.oi + self.rng.randint(-traded, traded))
        now = time.time()
        self.update_time = time.strftime('%H:%M:%S', time.localtime(now))
        self.millisec = int(now * 1000) % 1000
        self.action_day = time.strftime('%Y%m%d', time.localtime(now))

    def levels(self):
        t = self.inst.tick
        out = {}
        for n in range(1, 6):
            out['BidPrice%d' % n] = self._round(self.last - t * n)
            out['BidVolume%d' % n] = self.rng.randint(1, 300)
            out['AskPrice%d' % n] = self._round(self.last + t * n)
            out['AskVolume%d' % n] = self.rng.randint(1, 300)
        return out

    def average(self):
        if not self.volume:
            return self.last
        return round(self.turnover / self.volume / VOLUME_MULTIPLE, 6)

    def full_record(self):
        rec = dict(
            TradingDay=self.trading_day, ExchangeID=self.inst.exchange,
            LastPrice=self.last, PreSettlementPrice=self.pre_settle, PreClosePrice=self.pre_close,
            PreOpenInterest=self.pre_oi, OpenPrice=self.open, HighestPrice=self.high,
            LowestPrice=self.low, Volume=self.volume, Turnover=self.turnover, OpenInterest=self.oi,
            ClosePrice=DBL_MAX, SettlementPrice=DBL_MAX, UpperLimitPrice=self.upper,
            LowerLimitPrice=self.lower, PreDelta=0.0, CurrDelta=DBL_MAX,
            UpdateTime=self.update_time, UpdateMillisec=self.millisec,
            AveragePrice=self.average(), ActionDay=self.action_day, InstrumentID=self.inst.id,
            ExchangeInstID=self.inst.id, BandingUpperPrice=self.upper,
            BandingLowerPrice=self.lower)
        rec.update(self.levels())
        return rec

    def compact_package(self, pkg, whole):
        """Adds the fields of a compact record: the update time, and the moving
        parts; `whole` adds the static parts too."""
        pkg.add('MarketDataUpdateTime', UpdateTime=self.update_time, UpdateMillisec=self.millisec,
                ActionDay=self.action_day, InstrumentID=self.inst.id)
        lv = self.levels()
        if whole:
            pkg.add('MarketDataBase', TradingDay=self.trading_day,
                    PreSettlementPrice=self.pre_settle, PreClosePrice=self.pre_close,
                    PreOpenInterest=self.pre_oi, PreDelta=0.0)
            pkg.add('MarketDataExchange', ExchangeID=self.inst.exchange)
            pkg.add('MarketDataBandingPrice', BandingUpperPrice=self.upper,
                    BandingLowerPrice=self.lower)
        pkg.add('MarketDataStatic', OpenPrice=self.open, HighestPrice=self.high,
                LowestPrice=self.low, ClosePrice=DBL_MAX, UpperLimitPrice=self.upper,
                LowerLimitPrice=self.lower, SettlementPrice=DBL_MAX, CurrDelta=DBL_MAX)
        pkg.add('MarketDataLastMatch', LastPrice=self.last, Volume=self.volume,
                Turnover=self.turnover, OpenInterest=self.oi)
        pkg.add('MarketDataBestPrice', **{k: lv[k] for k in
                                          ('BidPrice1', 'BidVolume1', 'AskPrice1', 'AskVolume1')})
        pkg.add('MarketDataBid23', **{k: lv[k] for k in
                                      ('BidPrice2', 'BidVolume2', 'BidPrice3', 'BidVolume3')})
        pkg.add('MarketDataAsk23', **{k: lv[k] for k in
                                      ('AskPrice2', 'AskVolume2', 'AskPrice3', 'AskVolume3')})
        pkg.add('MarketDataBid45', **{k: lv[k] for k in
                                      ('BidPrice4', 'BidVolume4', 'BidPrice5', 'BidVolume5')})
        pkg.add('MarketDataAsk45', **{k: lv[k] for k in
                                      ('AskPrice4', 'AskVolume4', 'AskPrice5', 'AskVolume5')})
        pkg.add('MarketDataAveragePrice', AveragePrice=self.average())


# ---------------------------------------------------------------------------
# One client

class SessionClosed(Exception):
    """Ends a session; `graceful`: the front ends it, so what it sent is
    left to arrive before the connection goes."""

    def __init__(self, text, graceful=False):
        Exception.__init__(self, text)
        self.graceful = graceful


class ClientSession:
    def __init__(self, front, sock, sid):
        self.front = front
        self.cfg = front.cfg
        self.sock = sock
        self.sid = sid
        self.reader = fp.TransportReader()
        self.state = 'connected'        # connected, shaken, verified, logged-in
        self.session_key = None
        self.next_seqno = {1: 1, 4: 1}  # answers of the dialog and query series
        self.subscribed = {}            # instrument id -> Quote, in subscription order
        self.quote_subscribed = set()
        self.records = 0
        self.counted = threading.Lock()     # taken by whoever logs the count first
        now = time.monotonic()
        self.last_recv = now
        self.last_send = now
        self.send_interval = 15.0
        self.next_tick = None
        self.faulted = False            # a packet fault was played: no more streaming
        self.login_user = None
        self.stamp_templates = {}       # instrument id -> (wire bytes, stamp offset)
        self.stamp_round = None         # (instrument ids, bytes, chunks) of the last round
        n = self.cfg.fault_sessions
        self.fault = self.cfg.fault if not n or sid <= n else None

    # -- sending ----------------------------------------------------------

    def send_bytes(self, data):
        self.sock.sendall(data)
        self.last_send = time.monotonic()

    def send(self, pkg):
        if self.fault == 'old-version':
            pkg.version = 14
        self.send_bytes(pkg.wire(self.cfg.compress))

    def answer(self, req, tid, chain=fp.CHAIN_LAST):
        """A package answering req: same series (numbered in the dialog and
        query series), same request id."""
        series, seqno = 0, 0
        if req is not None and req.series in self.next_seqno:
            series = req.series
            seqno = self.next_seqno[series]
            self.next_seqno[series] += 1
        return fp.FtdcPackage(tid, version=self.cfg.ftdc_version, chain=chain, series=series,
                              seqno=seqno, request_id=req.request_id if req is not None else 0)

    @staticmethod
    def add_error(pkg, error_id):
        pkg.add('RspInfo', ErrorID=error_id, ErrorMsg=ERROR_TEXT[error_id])
        return pkg

    def send_error(self, req, error_id):
        self.send(self.add_error(self.answer(req, TID_ERROR), error_id))

    # -- main loop --------------------------------------------------------

    def run(self):
        try:
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.sock.settimeout(max(5.0, float(self.cfg.heartbeat_timeout)))
            if self.fault == 'silence':
                self.run_silent()
                return
            self.send_bytes(fp.write_timeout(max(1, (self.cfg.heartbeat_timeout - 1) // 3)))
            self.loop()
        except SessionClosed as e:
            log(self.sid, 'closed: %s' % e)
            if e.graceful:
                self.finish()
        except fp.ProtocolError as e:
            log(self.sid, 'malformed package from client (%s): %s; closing' % (e.reason, e))
        except (OSError, socket.timeout) as e:
            log(self.sid, 'socket error: %s' % e)
        except Exception as e:  # a fault of the front itself ends this session only
            log(self.sid, 'internal error %s: %s; closing' % (type(e).__name__, e))
        finally:
            self.log_count()
            try:
                self.sock.close()
            except OSError:
                pass
            log(self.sid, 'disconnected')
            self.front.sessions.pop(self, None)

    def log_count(self):
        """Logs the depth records sent, once: as the session ends, or as the
        front stops while a send still holds it."""
        if self.counted.acquire(blocking=False) and self.records:
            log(self.sid, 'sent %d depth records' % self.records)

    def finish(self):
        """Half-closes and reads until the client closes too (at most 1 s), so
        that unread input does not turn the close into a reset that could
        discard what the client has not read yet."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                r, _, _ = select.select([self.sock], [], [], max(0.0, deadline - time.monotonic()))
                if r and not self.sock.recv(65536):
                    break
        except OSError:
            pass

    def run_silent(self):
        log(self.sid, 'fault silence: reading, never answering')
        while not self.front.stopping.is_set():
            r, _, _ = select.select([self.sock, self.front.woken], [], [], 0.5)
            if self.sock in r and not self.sock.recv(65536):
                raise SessionClosed('client closed')

    def streaming(self):
        if self.state != 'logged-in' or self.faulted:
            return False
        count = self.cfg.count
        return any(not count or q.sent < count for q in self.subscribed.values())

    def loop(self):
        cfg = self.cfg
        while not self.front.stopping.is_set():
            now = time.monotonic()
            timeout = min(0.5, max(0.0, self.last_send + self.send_interval - now))
            if self.streaming():
                if self.next_tick is None:
                    self.next_tick = now
                timeout = min(timeout, max(0.0, self.next_tick - now))
            r, _, _ = select.select([self.sock, self.front.woken], [], [], timeout)
            if self.sock in r:
                data = self.sock.recv(65536)
                if not data:
                    raise SessionClosed('client closed')
                self.last_recv = time.monotonic()
                for pkg in self.reader.feed(data):
                    self.on_transport(pkg)
                self.reader.feed()      # a malformed header behind them ends the session
            now = time.monotonic()
            if now - self.last_recv > cfg.heartbeat_timeout:
                raise SessionClosed('nothing received for %d s' % cfg.heartbeat_timeout, True)
            if now - self.last_send >= self.send_interval:
                self.send_bytes(fp.heartbeat())
            if self.streaming() and now >= (self.next_tick or now):
                self.next_tick = self.next_tick or now
                self.stream_once()
                if cfg.rate > 0:
                    self.next_tick = max(self.next_tick + 1.0 / cfg.rate, now - 1.0)
                else:
                    self.next_tick = now

    # -- receiving --------------------------------------------------------

    def on_transport(self, tpkg):
        if tpkg.ptype == fp.TYPE_CONTROL:
            if tpkg.write_timeout is not None:
                self.send_interval = float(max(1, tpkg.write_timeout))
                log(self.sid, 'client asks for a package every %d s' % tpkg.write_timeout)
            return
        pkg = fp.ftdc_from_transport(tpkg)
        if pkg is None:
            return
        self.on_package(pkg)

    def on_package(self, pkg):
        tid = pkg.tid
        if tid == TID_HANDSHAKE:
            self.on_handshake(pkg)
        elif tid == TID_VERIFY:
            self.on_verify(pkg)
        elif tid == TID_LOGIN:
            self.on_login(pkg)
        elif tid == TID_LOGOUT:
            self.on_logout(pkg)
        elif tid in SUBSCRIPTIONS:
            self.on_subscription(pkg)
        elif tid == TID_QRY_MULTICAST_INSTRUMENT:
            self.on_qry_multicast_instrument(pkg)
        elif tid in (TID_USER_SYSTEM_INFO, TID_MULTICAST_READY):
            log(self.sid, 'request 0x%X taken without answer' % tid)
        else:
            log(self.sid, 'request 0x%X not supported' % tid)
            self.send_error(pkg, ERR_UNSUPPORTED_REQUEST)

    def on_handshake(self, pkg):
        req = pkg.get('ReqApiHandshake') or {}
        log(self.sid, 'handshake request, key version %r' % req.get('CryptoKeyVersion', ''))
        rsp = self.answer(pkg, TID_HANDSHAKE_RSP)
        if self.fault == 'refuse-handshake':
            self.send(self.add_error(rsp, ERR_UNSUPPORTED_API))
            log(self.sid, 'fault refuse-handshake: refused with error %d' % ERR_UNSUPPORTED_API)
            return
        self.session_key = os.urandom(self.cfg.session_key_bytes)
        data = self.front.key.encrypt_private(self.session_key)
        self.add_error(rsp, ERR_NONE)
        rsp.add('RspApiHandshake', FrontHandshakeDataLen=len(data), FrontHandshakeData=data,
                IsApiAuthEnabled=0)
        self.send(rsp)
        self.state = 'shaken'
        log(self.sid, 'handshake answered (session key of %d bytes)' % len(self.session_key))

    def on_verify(self, pkg):
        req = pkg.get('ReqVerifyApiKey', raw_text=True)
        ok = False
        if self.session_key is not None and req is not None:
            n = req['ApiHandshakeDataLen']
            try:
                if 0 < n <= len(req['ApiHandshakeData']):
                    ok = self.front.key.decrypt_private(req['ApiHandshakeData'][:n]) == self.session_key
            except ValueError:
                ok = False
        error = ERR_NONE if ok else ERR_VERIFY
        if self.fault == 'bad-verify' or not self.verify_allowed():
            error = ERR_VERIFY
            log(self.sid, 'fault bad-verify: verification answered with error %d' % error)
        self.send(self.add_error(self.answer(pkg, TID_VERIFY_RSP), error))
        if error == ERR_NONE:
            self.state = 'verified'
            log(self.sid, 'API key verified')
        else:
            log(self.sid, 'API key verification failed')

    def verify_allowed(self):
        """False: the verification is refused although the key matched."""
        return True

    def login_allowed(self):
        """False: the login is refused although the credential matched."""
        return True

    def on_login(self, pkg):
        req = pkg.get('ReqUserLogin', raw_text=True)
        cfg = self.cfg
        broker = user = ''
        error = ERR_NONE
        if self.state not in ('verified', 'logged-in'):
            error = ERR_NOT_VERIFIED
        elif req is None:
            error = ERR_LOGIN
        else:
            broker = text(req['BrokerID'])
            user = text(req['UserID'])
            password = fp.decrypt_password(req['Password'], self.session_key)
            if broker != cfg.broker or user != cfg.user or password != cfg.password.encode('gb18030'):
                error = ERR_LOGIN
            elif not self.login_allowed():
                error = ERR_LOGIN
        resume = pkg.get_all('Dissemination')
        for d in resume:
            if d['SequenceSeries'] in self.next_seqno:
                self.next_seqno[d['SequenceSeries']] = max(0, d['SequenceNo']) + 1
        rsp = self.answer(pkg, TID_LOGIN_RSP)
        self.add_error(rsp, error)
        rsp.add('RspUserLogin', TradingDay=cfg.trading_day,
                LoginTime=time.strftime('%H:%M:%S'),
                BrokerID=req['BrokerID'] if req else b'', UserID=req['UserID'] if req else b'',
                SystemName='TESTFRONT', FrontID=1, SessionID=self.sid, MaxOrderRef='1',
                SysVersion='testfront 1')
        if error == ERR_NONE and cfg.query_freq is not None:
            rsp.add('QueryFreq', QueryFreq=cfg.query_freq)
        self.send(rsp)
        if error != ERR_NONE:
            log(self.sid, 'login refused (broker %r, user %r): error %d' % (broker, user, error))
            return
        self.state = 'logged-in'
        self.login_user = (broker, user)
        log(self.sid, 'logged in: broker %r, user %r, resume %s' % (
            broker, user, ' '.join('%d:%d' % (d['SequenceSeries'], d['SequenceNo']) for d in resume)
            or '(none)'))
        self.play_login_fault()

    def play_login_fault(self):
        fault = self.fault
        if fault == 'drop-after-login':
            log(self.sid, 'fault drop-after-login: closing')
            raise SessionClosed('fault drop-after-login', True)
        if fault == 'bad-transport-header':
            # A body length above 4096.
            self.send_bytes(struct.pack('>BBH', fp.TYPE_COMPRESS, 0, fp.TRANSPORT_MAX_BODY + 1))
            self.faulted = True
            log(self.sid, 'fault bad-transport-header: sent body length %d'
                % (fp.TRANSPORT_MAX_BODY + 1))
        elif fault == 'bad-content-length':
            pkg = fp.FtdcPackage(TID_DEPTH, version=self.cfg.ftdc_version)
            pkg.add('RspInfo', ErrorID=0)
            raw = bytearray(pkg.to_bytes())
            struct.pack_into('>H', raw, 14, len(raw) - fp.FTDC_HEADER_SIZE + 1)
            self.send_bytes(fp.pack_transport(fp.TYPE_COMPRESS, fp.pack_compress(bytes(raw))))
            self.faulted = True
            log(self.sid, 'fault bad-content-length: sent content length one above the content')

    def on_logout(self, pkg):
        req = pkg.get('UserLogout', raw_text=True) or {}
        rsp = self.answer(pkg, TID_LOGOUT_RSP)
        error = ERR_NONE if self.state == 'logged-in' else ERR_NOT_LOGGED_IN
        self.add_error(rsp, error)
        rsp.add('UserLogout', BrokerID=req.get('BrokerID', b''), UserID=req.get('UserID', b''))
        self.send(rsp)
        if error == ERR_NONE:
            self.state = 'verified'
            self.subscribed.clear()
            self.quote_subscribed.clear()
            log(self.sid, 'logged out')

    def on_subscription(self, pkg):
        answer_tid, record, kind = SUBSCRIPTIONS[pkg.tid]
        if self.state != 'logged-in':
            log(self.sid, '%s before login: refused' % kind)
            rsp = self.answer(pkg, answer_tid)
            self.send(self.add_error(rsp, ERR_NOT_LOGGED_IN))
            return
        instruments = self.front.instruments
        ok, bad = [], []
        if record == 'Exchange':
            exchanges = {i.exchange for i in instruments.values()}
            for rec in pkg.get_all('Exchange', raw_text=True):
                exchange = text(rec['ExchangeID'])
                (ok if exchange in exchanges else bad).append(rec)
                for inst in instruments.values():
                    if inst.exchange == exchange:
                        self.change(kind, inst)
            names = ','.join(text(r['ExchangeID']) for r in ok + bad)
            log(self.sid, '%s %s' % (kind, names or '(none)'))
        else:
            for rec in pkg.get_all('SpecificInstrument', raw_text=True):
                inst = instruments.get(text(rec['InstrumentID']))
                (ok if inst is not None else bad).append(rec)
                if inst is not None:
                    self.change(kind, inst)
            log(self.sid, '%s %s%s' % (kind, ','.join(text(r['InstrumentID']) for r in ok) or '(none)',
                                      ('; unknown ' + ','.join(text(r['InstrumentID']) for r in bad))
                                      if bad else ''))
        chunks = [(ERR_NONE, ok[i:i + RECORDS_PER_ANSWER])
                  for i in range(0, len(ok), RECORDS_PER_ANSWER)]
        error_bad = ERR_UNKNOWN_EXCHANGE if record == 'Exchange' else ERR_UNKNOWN_INSTRUMENT
        chunks += [(error_bad, bad[i:i + RECORDS_PER_ANSWER])
                   for i in range(0, len(bad), RECORDS_PER_ANSWER)]
        if not chunks:
            chunks = [(ERR_NONE, [])]
        for n, (error, recs) in enumerate(chunks):
            chain = fp.CHAIN_LAST if n == len(chunks) - 1 else fp.CHAIN_CONTINUE
            rsp = self.add_error(self.answer(pkg, answer_tid, chain), error)
            for rec in recs:
                rsp.add(record, **rec)
            self.send(rsp)

    def change(self, kind, inst):
        if kind.startswith('sub-md'):
            if inst.id not in self.subscribed:
                self.subscribed[inst.id] = Quote(inst, self.cfg.seed, self.cfg.trading_day)
        elif kind.startswith('unsub-md'):
            self.subscribed.pop(inst.id, None)
        elif kind == 'sub-quote':
            self.quote_subscribed.add(inst.id)
        else:
            self.quote_subscribed.discard(inst.id)

    def on_qry_multicast_instrument(self, pkg):
        req = pkg.get('QryMulticastInstrument') or {}
        wanted = req.get('InstrumentID', '')
        found = [(n, i) for n, i in enumerate(self.front.instruments.values(), 1)
                 if not wanted or i.id == wanted]
        if not found:
            rsp = self.add_error(self.answer(pkg, TID_QRY_MULTICAST_INSTRUMENT_RSP),
                                 ERR_UNKNOWN_INSTRUMENT)
            self.send(rsp)
            return
        chunks = [found[i:i + RECORDS_PER_ANSWER] for i in range(0, len(found), RECORDS_PER_ANSWER)]
        for k, chunk in enumerate(chunks):
            chain = fp.CHAIN_LAST if k == len(chunks) - 1 else fp.CHAIN_CONTINUE
            rsp = self.add_error(self.answer(pkg, TID_QRY_MULTICAST_INSTRUMENT_RSP, chain), ERR_NONE)
            for n, inst in chunk:
                rsp.add('MulticastInstrument', TopicID=req.get('TopicID', 0), InstrumentNo=n,
                        CodePrice=inst.price, VolumeMultiple=VOLUME_MULTIPLE,
                        PriceTick=inst.tick, InstrumentID=inst.id)
            self.send(rsp)
        log(self.sid, 'multicast instruments answered (%d)' % len(found))

    # -- market data ------------------------------------------------------

    def stream_once(self):
        cfg = self.cfg
        if cfg.stamp:
            self.stream_stamped()
            return
        done = 0
        for quote in list(self.subscribed.values()):
            if cfg.count and quote.sent >= cfg.count:
                done += 1
                continue
            quote.step()
            mode = cfg.records
            full = mode == 'full' or (mode == 'mixed' and quote.sent % 5 == 0)
            if full:
                pkg = fp.FtdcPackage(TID_DEPTH, version=cfg.ftdc_version)
                pkg.add('DepthMarketData', **quote.full_record())
            else:
                pkg = fp.FtdcPackage(TID_DEPTH_COMPACT, version=cfg.ftdc_version)
                quote.compact_package(pkg, whole=quote.sent == 0)
            self.send(pkg)
            quote.sent += 1
            self.records += 1
            if cfg.count and quote.sent == cfg.count:
                log(self.sid, 'sent %d records of %s: stream of it ends' % (cfg.count, quote.inst.id))


    def stream_stamped(self):
        """One record per streaming instrument, as full records built from a
        template per instrument (its prices are those of the instrument's
        first step), sent in chunks of at most STAMP_CHUNK bytes. Each chunk's
        records carry, as decimal text in their first reserved member, the
        front's monotonic clock in nanoseconds taken just before the chunk is
        sent. The bytes of a round are kept while the same instruments stream."""
        cfg = self.cfg
        quotes = [q for q in self.subscribed.values() if not cfg.count or q.sent < cfg.count]
        names = tuple(q.inst.id for q in quotes)
        if self.stamp_round is None or self.stamp_round[0] != names:
            self.stamp_round = (names,) + self.build_stamp_round(quotes)
        _, raw, chunks = self.stamp_round
        buf = bytearray(raw)
        view = memoryview(buf)
        for start, end, marks in chunks:
            stamp = b'%019d' % time.monotonic_ns()
            for at in marks:
                buf[at:at + 19] = stamp
            self.send_bytes(view[start:end])
        view.release()
        ended = 0
        for q in quotes:
            q.sent += 1
            if q.sent == cfg.count:
                ended += 1
        self.records += len(quotes)
        if ended:
            log(self.sid, 'sent %d records of %d instrument%s: their streams end'
                % (cfg.count, ended, '' if ended == 1 else 's'))

    def build_stamp_round(self, quotes):
        """The bytes of one round and its chunks (start, end, stamp offsets)."""
        out = bytearray()
        chunks = []
        start, marks = 0, []
        for quote in quotes:
            tpl = self.stamp_templates.get(quote.inst.id)
            if tpl is None:
                quote.step()
                pkg = fp.FtdcPackage(TID_DEPTH, version=self.cfg.ftdc_version)
                pkg.add('DepthMarketData', OldInstrumentID=STAMP_MARK, **quote.full_record())
                wire = pkg.wire()
                tpl = self.stamp_templates[quote.inst.id] = (wire, wire.index(STAMP_MARK))
            wire, at = tpl
            marks.append(len(out) + at)
            out += wire
            if len(out) - start >= STAMP_CHUNK:
                chunks.append((start, len(out), marks))
                start, marks = len(out), []
        if marks:
            chunks.append((start, len(out), marks))
        return bytes(out), chunks


# ---------------------------------------------------------------------------
# The front

class Stopped(Exception):
    """Raised by the stop signals in the accepting thread."""


class Front:
    def __init__(self, cfg):
        self.cfg = cfg
        self.key = fp.load_private_key(cfg.key)
        self.instruments = {i.id: i for i in parse_instruments(cfg.instruments, cfg.exchange)}
        self.stopping = threading.Event()
        self.session_class = ClientSession
        self.mix = None
        self.relisten_at = None
        self.listener_closed = threading.Event()
        # The open sessions and their threads. Only single dict operations
        # touch it, no lock: the accepting thread, where the stop signal
        # raises, must never be left holding one.
        self.sessions = {}
        # Readable from the stop on (a byte is written and never read), it
        # wakes the sessions waiting for their sockets.
        self.woken, self.wake = os.pipe()
        for attempt in range(20):
            self.sock = self.listen(cfg.port, cfg.host)
            self.port = self.sock.getsockname()[1]
            if cfg.fault_mix is None:
                break
            try:
                self.mix = faultmix.FaultMix(cfg, self.port, log, SessionClosed)
                break
            except OSError:         # the UDP port of the same number is taken: another pair
                self.sock.close()
                if cfg.port or attempt == 19:
                    raise
        if self.mix is not None:
            self.session_class = FaultMixSession
            names = self.mix.instrument_names()
            self.instruments = {n: Instrument(n, faultmix.TCP_EXCHANGE, 1000.0, 0.25) for n in names}
        self.next_sid = 1

    # Connections that may wait to be accepted: many clients connecting at
    # once (a soak run, every address of a name tried together) are all
    # taken, none of their SYNs dropped.
    BACKLOG = 256

    @staticmethod
    def listen(port, host='127.0.0.1'):
        sock = socket.socket(socket.AF_INET6 if ':' in host else socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(Front.BACKLOG)
        return sock

    def pause_listening(self, seconds):
        """Closes the listener for that long (connections are refused), from
        a session's thread; the accepting thread carries it out. Returns once
        the listener is closed (at most 2 s)."""
        self.listener_closed.clear()
        self.relisten_at = time.monotonic() + seconds
        self.listener_closed.wait(2.0)

    def serve(self):
        if self.mix is not None:
            self.mix.start()
            if self.mix.ns is not None:
                sys.stdout.write('name server 127.0.0.1:%d\n' % self.mix.ns.port)
            log('-', 'fault mix seed %d, faults %s' % (self.mix.seed, ','.join(self.mix.faults)))
        sys.stdout.write('listening %s:%d\n' % (self.cfg.host, self.port))
        sys.stdout.flush()
        log('-', 'front up: broker %r, user %r, instruments %s, fault %s, rate %g/s, records %s%s'
            % (self.cfg.broker, self.cfg.user, ','.join(self.instruments) if len(self.instruments) <= 10
               else '%d of them' % len(self.instruments), self.cfg.fault or 'none',
               self.cfg.rate, self.cfg.records, ', compressed' if self.cfg.compress else ''))
        try:
            while not self.stopping.is_set():
                if self.relisten_at is not None:
                    self.relisten()
                r, _, _ = select.select([self.sock], [], [], 0.5)
                if not r:
                    continue
                try:
                    conn, addr = self.sock.accept()
                except OSError:
                    continue
                sid = self.next_sid
                self.next_sid += 1
                log(sid, 'connected from %s:%d' % addr[:2])
                session = self.session_class(self, conn, sid)
                thread = threading.Thread(target=session.run, name='client-%d' % sid, daemon=True)
                self.sessions[session] = thread
                thread.start()
        finally:
            self.stopping.set()
            self.sock.close()

    def end_sessions(self):
        """After the stop: the open sessions are woken and end, unless a send
        holds one; the front waits for them up to STOP_BOUND, then logs the
        count of each still open."""
        deadline = time.monotonic() + STOP_BOUND
        os.write(self.wake, b'.')
        open_sessions = self.sessions.copy()
        for thread in open_sessions.values():
            if thread.is_alive():       # not one the stop came between making and starting
                thread.join(max(0.0, deadline - time.monotonic()))
        for session in open_sessions:
            session.log_count()

    def relisten(self):
        self.sock.close()
        self.listener_closed.set()
        log('-', 'listener closed for %.0f s' % (self.relisten_at - time.monotonic()))
        while time.monotonic() < self.relisten_at and not self.stopping.is_set():
            time.sleep(0.1)
        self.relisten_at = None
        self.sock = self.listen(self.port, self.cfg.host)
        log('-', 'listening again')


class FaultMixSession(faultmix.FaultMixin, ClientSession):
    """A session of the fault mix."""


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog='testfront.py',
        description='Loopback test front of the FTD protocol: handshake, login, logout, '
                    'market-data subscriptions and depth market data, with optional faults. '
                    'Listens on 127.0.0.1 (or ::1) only and prints "listening 127.0.0.1:<port>".')
    p.add_argument('--port', type=int, required=True, help='TCP port; 0 picks a free one')
    p.add_argument('--host', choices=('127.0.0.1', '::1'), default='127.0.0.1',
                   help='loopback address to listen on; ::1 prints "listening ::1:<port>" '
                        '(default 127.0.0.1)')
    p.add_argument('--broker', default='9999', help='broker id that may log in (default 9999)')
    p.add_argument('--user', default='demo', help='user id that may log in (default demo)')
    p.add_argument('--password', default='demo123', help='password of that user (default demo123)')
    p.add_argument('--instruments', default='cu2702:75000,al2702:20000,au2706:560.5:0.02,ag2706:7500',
                   help='known instruments, ID[:price[:tick]] separated by commas '
                        '(default cu2702:75000,al2702:20000,au2706:560.5:0.02,ag2706:7500)')
    p.add_argument('--exchange', default='PKFE', help='exchange id of the instruments (default PKFE)')
    p.add_argument('--trading-day', default=time.strftime('%Y%m%d'),
                   help='trading day in login answers and records, YYYYMMDD (default today)')
    p.add_argument('--rate', type=float, default=2.0,
                   help='depth records per second per subscribed instrument; 0: as fast as the '
                        'socket takes them (default 2)')
    p.add_argument('--count', type=int, default=0,
                   help='stop streaming an instrument after this many records per session; 0: no end')
    p.add_argument('--records', choices=('full', 'compact', 'mixed'), default='mixed',
                   help='full: 0xF101 only; compact: 0xF103 only (the first of an instrument with '
                        'every part); mixed: every fifth record full, from the first (default)')
    p.add_argument('--stamp', action='store_true',
                   help='for measuring: send full records from a template per instrument, '
                        'each carrying in its first reserved member (reserve1) the front\'s '
                        'monotonic clock in nanoseconds, 19 decimal digits, taken just before '
                        'it is sent; needs --records full and no --compress')
    p.add_argument('--compress', action='store_true',
                   help='send packages zero-compressed when that makes them shorter')
    p.add_argument('--heartbeat-timeout', type=int, default=30,
                   help='drop a client silent for longer than this many seconds; it is asked to '
                        'send every (timeout - 1) / 3 s (default 30)')
    p.add_argument('--ftdc-version', type=int, default=fp.FTDC_VERSION,
                   help='protocol version in the FTDC headers sent (default 16)')
    p.add_argument('--query-freq', type=int, default=None,
                   help='add a query frequency field with this value to a successful login answer')
    p.add_argument('--session-key-bytes', type=int, default=32,
                   help='length of the handshake session key, 16 to 117 (default 32)')
    p.add_argument('--seed', type=int, default=1, help='seed of the price walk (default 1)')
    p.add_argument('--key', default=fp.KEY_FILE, help='PEM file of the front\'s RSA private key')
    p.add_argument('--fault', choices=FAULTS, default=None,
                   help='play one fault: refuse-handshake (error in 0x3026), bad-verify (error in '
                        '0x3028), drop-after-login (close after the login answer), '
                        'bad-transport-header / bad-content-length (a malformed package after the '
                        'login answer), silence (accept, never answer), old-version (FTDC header '
                        'version 14)')
    p.add_argument('--fault-sessions', type=int, default=0,
                   help='play the fault on the first this many sessions only; 0: on every one')
    p.add_argument('--fault-mix', type=int, default=None, metavar='SEED',
                   help='mix faults at random, seeded with SEED: every session draws one '
                        '(see faultmix.py); the instruments are s00000, s00001, ... '
                        '(--mix-instruments), records follow the soak model and --rate is '
                        'rounds over the subscribed instruments per second')
    p.add_argument('--mix-faults', default=None,
                   help='faults of the mix, separated by commas (default every one but silence; '
                        '"clean" for none): ' + ','.join(faultmix.ALL_FAULTS))
    p.add_argument('--mix-instruments', type=int, default=1000,
                   help='instruments of the fault mix (default 1000)')
    p.add_argument('--mix-records', type=int, default=6000,
                   help='a session plays its fault after 1 to this many records (default 6000)')
    p.add_argument('--name-server', action='store_true',
                   help='with --fault-mix: also a name server naming this front; prints '
                        '"name server 127.0.0.1:<port>" before the listening line')
    p.add_argument('--udp-instruments', type=int, default=0,
                   help='with --fault-mix: a UDP market-data server on the same port number, '
                        'streaming records of this many instruments u000, u001, ... to every '
                        'logged-in session\'s UDP login')
    p.add_argument('--report', default=None,
                   help='with --fault-mix: append one JSON line per session, name-server answer '
                        'and UDP stream to this file')
    cfg = p.parse_args(argv)
    if cfg.fault_mix is not None and (cfg.mix_instruments < 1 or cfg.mix_instruments > 99999
                                      or cfg.mix_records < 1 or cfg.udp_instruments < 0):
        p.error('--mix-instruments 1 to 99999, --mix-records at least 1')
    if not 0 <= cfg.port <= 65535:
        p.error('--port must be 0 to 65535')
    if cfg.host != '127.0.0.1' and cfg.fault_mix is not None:
        p.error('--fault-mix listens on 127.0.0.1 only')
    if not 16 <= cfg.session_key_bytes <= 117:
        p.error('--session-key-bytes must be 16 to 117')
    if cfg.rate < 0 or cfg.count < 0 or cfg.fault_sessions < 0 or cfg.heartbeat_timeout < 4:
        p.error('--rate, --count and --fault-sessions must not be negative, '
                '--heartbeat-timeout at least 4')
    if cfg.stamp and (cfg.records != 'full' or cfg.compress):
        p.error('--stamp needs --records full and no --compress')
    if not 0 <= cfg.ftdc_version <= 255:
        p.error('--ftdc-version must be 0 to 255')
    if len(cfg.trading_day) != 8 or not cfg.trading_day.isdigit():
        p.error('--trading-day must be eight digits')
    for name, width in (('broker', 10), ('user', 15), ('exchange', 8)):
        if len(getattr(cfg, name).encode('gb18030')) > width:
            p.error('--%s takes at most %d bytes' % (name, width))
    if len(cfg.password.encode('gb18030')) > 40:
        p.error('--password takes at most 40 bytes')
    try:
        parse_instruments(cfg.instruments, cfg.exchange)
    except ValueError as e:
        p.error(str(e))
    return cfg


def main(argv=None):
    cfg = parse_args(sys.argv[1:] if argv is None else argv)
    front = Front(cfg)

    def stop(signum, frame):
        # The first stop signal ends the accepting loop; later ones are
        # ignored from here on, also by the kernel while the interpreter
        # shuts down (where a handler raising would print a traceback and
        # one reset to the default would kill the front).
        if front.stopping.is_set():
            return
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        front.stopping.set()
        raise Stopped()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        front.serve()
    except Stopped:
        pass
    front.end_sessions()
    log('-', 'front stopped')
    return 0


if __name__ == '__main__':
    sys.exit(main())
