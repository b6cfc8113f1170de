#!/usr/bin/python3
"""The soak client through the Python module: the path of the example client
(examples/mdclient.py: a CPelkoFtdcMdSpi subclass that logs in once the front
has connected and subscribes once the login succeeded), living through the
test front's fault mix and checking every record against the mix's record
model (tools/testfront/faultmix.py), as the C++ md_soak does (but for the
store, which a Python program cannot see). Same options and report lines as
md_soak; the module is found through PYTHONPATH.
"""

import argparse
import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'testfront'))
import faultmix as fm  # noqa: E402
import frontproto as fp  # noqa: E402

import pelkomduserapi as md  # noqa: E402

MAX_FAILURE_TEXTS = 40
# The public names of the depth record's members, from the catalogue.
MEMBERS = [m.public_name or m.name for m in fp.field_type('DepthMarketData').members]


class Report:
    def __init__(self, path):
        self.f = open(path, 'w')
        self.lock = threading.Lock()

    def line(self, **fields):
        with self.lock:
            self.f.write(json.dumps(fields) + '\n')
            self.f.flush()


def guarded(callback):
    """An exception in a callback is a failure of the run (the module would
    only print it)."""
    def call(self, *args):
        try:
            callback(self, *args)
        except Exception as e:  # noqa: BLE001
            self.fail('%s raised %s: %s' % (callback.__name__, type(e).__name__, e))
    call.__name__ = callback.__name__
    return call


class SoakSpi(md.CPelkoFtdcMdSpi):
    def __init__(self, cfg, report):
        md.CPelkoFtdcMdSpi.__init__(self)
        self.cfg = cfg
        self.report = report
        self.api = None
        self.names = [fm.tcp_name(i).encode() for i in range(cfg.instruments)]
        self.lock = threading.Lock()          # the failures and the UDP accounts
        self.failures = 0
        self.failure_texts = []
        self.udp = {}
        self.tcp_total = self.udp_total = self.checked = 0
        self.connections = 0
        self.request_id = 0
        self.reset()

    # -- connection state (the API reactor's thread) ----------------------

    def reset(self):
        self.connections += 1
        self.index = self.connections
        self.sid = 0
        self.conn = 0
        self.handshake = False
        self.login = 'none'
        self.login_rc = self.subscribe_rc = 0
        self.records = self.full = self.compact = 0
        self.last_seq = 0
        self.sub_ok = self.sub_refused = self.rsp_errors = self.warnings = self.last_error = 0
        self.got_full = set()
        self.seen = set()
        self.conn_failures = 0

    def write_connection(self, reason):
        self.report.line(kind='conn', n=self.index, sid=self.sid, reason=reason, handshake=self.handshake,
                         login=self.login, login_rc=self.login_rc, subscribe_rc=self.subscribe_rc,
                         subscribed=self.sub_ok, sub_refused=self.sub_refused, records=self.records,
                         full=self.full, compact=self.compact, last_seq=self.last_seq,
                         instruments_seen=len(self.seen), store_max=0, rsp_errors=self.rsp_errors,
                         last_error=self.last_error, warnings=self.warnings, failures=self.conn_failures)

    def fail(self, text):
        with self.lock:
            self.failures += 1
            self.conn_failures += 1
            if len(self.failure_texts) < MAX_FAILURE_TEXTS:
                self.failure_texts.append(text)
        sys.stderr.write('md_soak.py: %s\n' % text)

    # -- callbacks --------------------------------------------------------

    @guarded
    def OnFrontConnected(self):
        self.handshake = True
        login = md.CPelkoFtdcReqUserLoginField()
        login.BrokerID = '9999'
        login.UserID = 'demo'
        login.Password = os.environ.get('PELKO_MD_PASSWORD', 'demo123')
        self.request_id += 1
        self.login_rc = self.api.ReqUserLogin(login, self.request_id)

    @guarded
    def OnFrontDisconnected(self, reason):
        self.write_connection(reason)
        with self.lock:
            # The connection's UDP stream is over (the front ends it first):
            # its counters stay, the sets go.
            a = self.udp.get(self.conn)
            if a is not None:
                a['seen'] = a['upper'] = None
        self.reset()

    @guarded
    def OnRspUserLogin(self, rsp, info, request_id, is_last):
        if info is not None and info.ErrorID != 0:
            self.login = 'refused'
            return
        if rsp is None:
            self.fail('login answer without its record')
            return
        self.login = 'ok'
        self.sid = self.conn = rsp.SessionID
        self.subscribe_rc = self.api.SubscribeMarketData(self.names, len(self.names))

    @guarded
    def OnRspSubMarketData(self, inst, info, request_id, is_last):
        if inst is not None and (info is None or info.ErrorID == 0):
            self.sub_ok += 1
        else:
            self.sub_refused += 1

    @guarded
    def OnRspError(self, info, request_id, is_last):
        self.rsp_errors += 1
        if info is not None:
            self.last_error = info.ErrorID

    @guarded
    def OnHeartBeatWarning(self, lapse):
        self.warnings += 1

    @guarded
    def OnRtnDepthMarketData(self, d):
        if d is None:
            self.fail('a null depth record')
        elif d.InstrumentID.startswith('u'):
            self.on_udp(d)
        else:
            self.on_tcp(d)

    # -- checks -----------------------------------------------------------

    def differs(self, d, want):
        self.checked += len(MEMBERS)
        for m in MEMBERS:
            got = getattr(d, m)
            if got != want[m]:
                return '%s is %r, not %r' % (m, got, want[m])
        return None

    def on_tcp(self, d):
        self.tcp_total += 1
        self.records += 1
        where = 'connection %d (session %d)' % (self.index, self.sid)
        name = d.InstrumentID
        try:
            i = int(name[1:])
        except ValueError:
            i = -1
        if not name.startswith('s') or not 0 <= i < self.cfg.instruments:
            self.fail('%s: a record of an unknown instrument %r' % (where, name))
            return
        full = d.reserve1 != ''
        conn = int(d.OpenInterest)
        seq = d.Volume
        if self.login != 'ok':
            self.fail(where + ': a record before the login')
        if conn != self.sid:
            self.fail('%s: a record of connection %d' % (where, conn))
        if seq != self.last_seq + 1:
            self.fail('%s: record %d after %d (%s)' % (where, seq, self.last_seq,
                                                       'repeated or old' if seq <= self.last_seq
                                                       else 'lost in between'))
        self.last_seq = seq
        want = fm.expected_tcp(conn, seq, i, self.cfg.trading_day, full, i in self.got_full)
        diff = self.differs(d, want)
        if diff:
            self.fail('%s: record %d of %s (%s): %s' % (where, seq, name, 'full' if full else 'compact', diff))
        if full:
            self.full += 1
            self.got_full.add(i)
        else:
            self.compact += 1
        self.seen.add(i)

    def on_udp(self, d):
        self.udp_total += 1
        if d.ExchangeID == fm.WRONG_EXCHANGE:
            self.fail('a datagram of a wrong sender was delivered')
            return
        try:
            j = int(d.InstrumentID[1:])
        except ValueError:
            j = -1
        if not 0 <= j < self.cfg.udp_instruments:
            self.fail('a UDP record of an unknown instrument')
            return
        key = int(d.OpenInterest)
        u = d.Volume
        with self.lock:
            a = self.udp.setdefault(key, dict(records=0, distinct=0, repeated=0, reordered=0, late=0,
                                              max_u=0, seen=set(), upper=set()))
            if key != self.conn:
                a['late'] += 1
            a['records'] += 1
            if a['seen'] is None:           # after the loss (counted late): not compared
                a['distinct'] += 1
                return
            if u in a['seen']:
                a['repeated'] += 1
            else:
                a['distinct'] += 1
                a['seen'].add(u)
            if u < a['max_u']:
                a['reordered'] += 1
            a['max_u'] = max(a['max_u'], u)
            upper_stored = j in a['upper']
            if u % 2:
                a['upper'].add(j)
        want = fm.expected_udp(key, u, j, self.cfg.trading_day, upper_stored)
        diff = self.differs(d, want)
        if diff:
            self.fail('UDP record %d of session %d: %s' % (u, key, diff))

    # -- the main thread --------------------------------------------------

    def tick(self, t):
        self.report.line(kind='tick', t=t, tcp_records=self.tcp_total, udp_records=self.udp_total,
                         connections=self.connections, failures=self.failures)

    def finish(self, release_seconds):
        if self.handshake or self.login != 'none' or self.records:
            self.write_connection(-1)
        for key, a in sorted(self.udp.items()):
            self.report.line(kind='udp', key=key, **{k: a[k] for k in
                                                     ('records', 'distinct', 'repeated', 'reordered', 'late')})
        self.report.line(kind='final', tcp_records=self.tcp_total, udp_records=self.udp_total,
                         checked_members=self.checked, connections=self.connections,
                         release_seconds=release_seconds, failures=self.failures,
                         failure_texts=self.failure_texts)
        return self.failures


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--seconds', type=int, required=True)
    p.add_argument('--report', required=True)
    p.add_argument('--flow-dir', required=True)
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument('--name-server')
    where.add_argument('--front')
    p.add_argument('--instruments', type=int, default=1000)
    p.add_argument('--udp-instruments', type=int, default=0)
    p.add_argument('--trading-day', default='20270104')
    cfg = p.parse_args()
    report = Report(cfg.report)
    api = md.CPelkoFtdcMdApi.CreateFtdcMdApi(cfg.flow_dir, cfg.udp_instruments > 0, False)
    spi = SoakSpi(cfg, report)
    spi.api = api
    api.RegisterSpi(spi)
    if cfg.name_server:
        user = md.CPelkoFtdcLumoUserInfoField()
        user.BrokerID = '9999'
        user.UserID = 'demo'
        api.RegisterNameServer(cfg.name_server)
        api.RegisterLumoUserInfo(user)
    else:
        api.RegisterFront(cfg.front)
    start = time.monotonic()
    api.Init()
    for s in range(1, cfg.seconds + 1):
        time.sleep(max(0.0, start + s - time.monotonic()))
        spi.tick(s)
    t = time.monotonic()
    api.Release()
    release = time.monotonic() - t
    return 0 if spi.finish(release) == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
