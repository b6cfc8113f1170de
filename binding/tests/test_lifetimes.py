"""What ordinary Python programs do with the module's objects beyond one
callback: records kept after their callback, calls on a released API,
callback objects the program no longer holds, Ctrl-C while the program
waits in Join, and the constants of the class layer. The runs against the
test front are programs of their own, so that a fault ends that program and
not the test run."""

import gc
import json
import os
import sys
import weakref

import pytest

from conftest import SOURCE_DIR, run_python

sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools', 'testfront'))

INSTRUMENTS = 'cu2702:75000,al2702:20000:5'
TRADING_DAY = '20270115'
SEED = 7

# The start of every program below: a callback class that logs in once the
# front has connected and subscribes to both instruments once logged in; its
# subclasses take the records.
PRELUDE = r'''
import json, os, signal, sys, threading, time, gc, weakref
import pelkomduserapi as p

FRONT, FLOW = sys.argv[1], sys.argv[2]

class Session(p.CPelkoFtdcMdSpi):
    def __init__(self, api):
        p.CPelkoFtdcMdSpi.__init__(self)
        self.api = api
        self.records = 0
        self.enough = threading.Event()

    def OnFrontConnected(self):
        login = p.CPelkoFtdcReqUserLoginField()
        login.BrokerID, login.UserID, login.Password = '9999', 'demo', 'demo123'
        self.api.ReqUserLogin(login, 1)

    def OnRspUserLogin(self, rsp, info, request, last):
        self.api.SubscribeMarketData([b'cu2702', b'al2702'], 2)

def start(cls):
    """A started API with a new cls(api) registered, which the program does
    not hold; gives the API and a weak reference to the callback object."""
    api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(FLOW)
    spi = cls(api)
    api.RegisterSpi(spi)
    ref = weakref.ref(spi)
    del spi
    api.RegisterFront(FRONT)
    api.Init()
    return api, ref
'''


def run_program(code, front, tmp_path, timeout=60):
    r = run_python(PRELUDE + code, front, str(tmp_path) + '/', timeout=timeout)
    assert r.returncode == 0, (r.returncode, r.stdout[-2000:], r.stderr[-3000:])
    assert 'Exception ignored' not in r.stderr, r.stderr[-3000:]
    return json.loads(r.stdout.strip().splitlines()[-1])


MEMBERS = ['InstrumentID', 'LastPrice', 'Volume', 'Turnover', 'OpenInterest', 'HighestPrice',
           'LowestPrice', 'TradingDay'] + ['%s%s%d' % (side, what, n) for n in range(1, 6)
                                           for side in ('Bid', 'Ask') for what in ('Price', 'Volume')]


def front_sent(per_instrument):
    """What the test front sends each instrument, record by record: its own
    price walk with the seed and instruments given to it."""
    import testfront
    out = {}
    for inst in testfront.parse_instruments(INSTRUMENTS, 'PKFE'):
        quote = testfront.Quote(inst, SEED, TRADING_DAY)
        records = []
        for _ in range(per_instrument):
            quote.step()
            record = quote.full_record()
            records.append([record[m] for m in MEMBERS])
        out[inst.id] = records
    return out


def test_records_kept_across_callbacks_hold_what_the_front_sent(start_front, tmp_path):
    per_instrument = 150
    front = start_front('--instruments', INSTRUMENTS, '--seed', str(SEED), '--trading-day',
                        TRADING_DAY, '--records', 'full', '--rate', '500',
                        '--count', str(per_instrument))
    # The records go to a list and to another thread, which reads them while
    # later ones arrive; all of them are read again after Release.
    out = run_program(r'''
MEMBERS = %r
TOTAL = %d
import queue
handed = queue.Queue()

class Keeper(Session):
    def __init__(self, api):
        Session.__init__(self, api)
        self.kept = []

    def OnRtnDepthMarketData(self, record):
        self.kept.append(record)
        handed.put(record)
        if len(self.kept) == TOTAL:
            self.enough.set()

def read(record):
    return [getattr(record, m) for m in MEMBERS]

seen_by_thread = []
def reader():
    while len(seen_by_thread) < TOTAL:
        record = handed.get(timeout=30)
        time.sleep(0.001)                  # later records arrive meanwhile
        seen_by_thread.append(read(record))
t = threading.Thread(target=reader)
t.start()
api, ref = start(Keeper)
spi = ref()
done = spi.enough.wait(30)
t.join(30)
api.Release()
print(json.dumps({'done': done, 'kept': [read(r) for r in spi.kept], 'thread': seen_by_thread}))
''' % (MEMBERS, 2 * per_instrument), front, tmp_path)
    assert out['done']
    expected = front_sent(per_instrument)
    for name in ('kept', 'thread'):
        got = {}
        for record in out[name]:
            got.setdefault(record[0], []).append(record)
        assert got == expected, name


API_CALLS = [
    ('Release', ()), ('Init', ()), ('Join', ()), ('GetTradingDay', ()),
    ('RegisterFront', ('tcp://127.0.0.1:1',)), ('RegisterNameServer', ('tcp://127.0.0.1:1',)),
    ('RegisterLumoUserInfo', ('LUMO',)), ('RegisterSpi', (None,)), ('RegisterSpi', ('SPI',)),
    ('SubscribeMarketData', ([b'cu2702'], 1)), ('UnSubscribeMarketData', ([b'cu2702'], 1)),
    ('SubscribeForQuoteRsp', ([b'cu2702'], 1)), ('UnSubscribeForQuoteRsp', ([b'cu2702'], 1)),
    ('ReqUserLogin', ('LOGIN', 1)), ('ReqUserLogout', ('LOGOUT', 1)),
    ('ReqQryMulticastInstrument', ('QUERY', 1)),
]


@pytest.mark.parametrize('started', [False, True])
def test_every_call_after_release_raises(p, m, tmp_path, started):
    records = {'LUMO': p.CPelkoFtdcLumoUserInfoField(), 'LOGIN': p.CPelkoFtdcReqUserLoginField(),
               'LOGOUT': p.CPelkoFtdcUserLogoutField(),
               'QUERY': p.CPelkoFtdcQryMulticastInstrumentField(), 'SPI': p.CPelkoFtdcMdSpi()}
    api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(str(tmp_path) + '/')
    if started:
        api.Init()
    api.Release()
    assert int(api.this) == 0                  # the pointer object is cleared
    failures = []
    for name, args in API_CALLS:
        args = tuple(records.get(a, a) if isinstance(a, str) else a for a in args)
        for call in (getattr(api, name), lambda *a: getattr(m, 'CPelkoFtdcMdApi_' + name)(api, *a)):
            try:
                call(*args)
                failures.append((name, 'returned'))
            except RuntimeError as e:
                text = "in method 'CPelkoFtdcMdApi_%s': the API object has been released" % name
                if str(e) != text:
                    failures.append((name, str(e)))
    assert failures == []
    # the class layer's methods refuse what the module function refuses
    with pytest.raises(TypeError) as e:
        p.CPelkoFtdcMdApi.Release(None)
    assert str(e.value) == "in method 'CPelkoFtdcMdApi_Release', argument 1 of type 'CPelkoFtdcMdApi *'"


def test_join_without_init_gives_the_engines_answer_and_release_ends_a_join(p, tmp_path):
    import threading
    (tmp_path / 'a').mkdir()
    (tmp_path / 'b').mkdir()
    api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(str(tmp_path) + '/a/')
    assert api.Join() == 0
    api.Release()
    api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(str(tmp_path) + '/b/')
    api.Init()
    joined = []
    joiner = threading.Thread(target=lambda: joined.append(api.Join()))
    joiner.start()
    joiner.join(0.3)
    assert joiner.is_alive()                   # waits for the API's end
    api.Release()
    joiner.join(10)
    assert joined == [1]


def test_callback_objects_the_program_dropped_still_receive(start_front, tmp_path):
    front = start_front('--rate', '50')
    out = run_program(r'''
arrived = []
class Counter(Session):
    def OnRtnDepthMarketData(self, record):
        arrived.append(record.InstrumentID)

def wait_for(n):
    deadline = time.monotonic() + 20
    while len(arrived) < n and time.monotonic() < deadline:
        gc.collect()
        time.sleep(0.02)
    return len(arrived) >= n

# A temporary, never held by the program.
api, _ = start(Counter)
temporary = wait_for(20)
api.Release()

# One held at first, then dropped while records arrive.
arrived.clear()
api, gone = start(Counter)
spi = gone()
held = wait_for(10)
spi = None
dropped = wait_for(len(arrived) + 20)
alive_before_release = gone() is not None
api.Release()
gc.collect()
print(json.dumps({'temporary': temporary, 'held': held, 'dropped': dropped,
                  'alive_before_release': alive_before_release,
                  'freed_after_release': gone() is None}))
''', front, tmp_path)
    assert out == {'temporary': True, 'held': True, 'dropped': True,
                   'alive_before_release': True, 'freed_after_release': True}


def test_a_replaced_callback_object_is_kept_until_release(p, tmp_path):
    api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(str(tmp_path) + '/')
    first, second = p.CPelkoFtdcMdSpi(), p.CPelkoFtdcMdSpi()
    refs = [weakref.ref(first), weakref.ref(second)]
    api.RegisterSpi(first)
    api.RegisterSpi(second)
    api.RegisterSpi(first)                     # kept once
    api.RegisterSpi(None)
    assert sys.getrefcount(first) == 3         # the name, the class layer, the call
    del first, second
    gc.collect()
    assert [r() is not None for r in refs] == [True, True]
    api.Release()
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_ctrl_c_reaches_a_program_waiting_in_join(start_front, tmp_path):
    front = start_front('--rate', '50')
    out = run_program(r'''
class Counter(Session):
    def OnRtnDepthMarketData(self, record):
        self.records += 1
        if self.records == 5:
            self.enough.set()

api, ref = start(Counter)
spi = ref()
sent = []
def interrupt():
    spi.enough.wait(20)
    time.sleep(0.3)                        # the program sits in Join by now
    sent.append((time.monotonic(), spi.records))
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
joined = None
at_join = spi.records
try:
    joined = api.Join()
except KeyboardInterrupt:
    pass
late = time.monotonic() - sent[0][0] if sent else None
in_join = spi.records
api.Release()
print(json.dumps({'joined': joined, 'late': late, 'at_join': at_join,
                  'before_signal': sent[0][1] if sent else 0, 'in_join': in_join}))
''', front, tmp_path)
    assert out['joined'] is None               # interrupted, not returned
    assert out['late'] is not None and out['late'] < 0.5, out
    # the records went on arriving while the program waited
    assert out['before_signal'] >= out['at_join'] + 5
    assert out['in_join'] >= out['before_signal']


def test_the_class_layer_carries_the_constants(m, p, constants):
    names = {}
    exec('from pelkomduserapi import *', names)
    imported = [(n, v) for n, v in names.items() if n.startswith('PELKO_')]
    assert imported == list(constants.resume) + constants.codes
    assert len(imported) == 1270
    assert p.PELKO_FTDC_EBL_True == m.PELKO_FTDC_EBL_True == '1'
    assert p.PELKO_TERT_QUICK == 2
