"""What ordinary Python programs do with the module's objects beyond one
callback: records kept after their callback, calls on a released API,
callback objects the program no longer holds, Release inside a callback,
Release behind a slow callback,
Ctrl-C while the program waits in Join, the end of a program that did not
release its API, and the constants of the class layer. The runs against the
test front are programs of their own, so that a fault ends that program and
not the test run."""

import collections
import concurrent.futures
import gc
import json
import os
import signal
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

def wait_child(pid, bound):
    """The exit code of the child pid, or a text once it has been killed
    for still running after bound seconds."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return 'killed after %d s' % bound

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


def run_program(code, front, tmp_path, *args, timeout=60):
    r = run_python(PRELUDE + code, front, str(tmp_path) + '/', *args, timeout=timeout)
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


def test_an_init_that_cannot_start_its_threads_raises_and_a_later_one_connects(start_front, tmp_path):
    failure = os.environ.get('PELKO_THREAD_START_FAILURE')
    if not failure:
        pytest.skip('the thread start failure library is not built')
    front = start_front()
    code = r'''
import ctypes
fail = ctypes.CDLL(os.environ['PELKO_THREAD_START_FAILURE']).pelko_fail_thread_starts
connected = threading.Event()

class Spi(p.CPelkoFtdcMdSpi):
    def OnFrontConnected(self):
        connected.set()

api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(FLOW)
spi = Spi()
api.RegisterSpi(spi)
api.RegisterFront(FRONT)
out = {}
fail(1)
try:
    api.Init()
except RuntimeError as e:
    out['error'] = str(e)
out['join'] = api.Join()
out['connected before'] = connected.wait(0.3)
fail(0)
api.Init()
out['connected'] = connected.wait(10)
api.Release()
print(json.dumps(out))
'''
    r = run_python(PRELUDE + code, front, str(tmp_path) + '/', env={'LD_PRELOAD': failure})
    assert r.returncode == 0, (r.returncode, r.stdout[-2000:], r.stderr[-3000:])
    line = "Init: the API reactor's thread could not be started: Resource temporarily unavailable"
    assert json.loads(r.stdout.strip().splitlines()[-1]) == {
        'error': line, 'join': 0, 'connected before': False, 'connected': True}
    assert line + '\n' in r.stdout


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


@pytest.mark.parametrize('kept', [False, True], ids=['temporary', 'kept'])
def test_release_inside_a_callback_raises_and_changes_nothing(start_front, tmp_path, kept):
    front = start_front('--rate', '0')
    out = run_program(r'''
KEPT = %r
refusals, after = [], []
enough = threading.Event()

class Releaser(Session):
    def OnRtnDepthMarketData(self, record):
        if not refusals:
            try:
                self.api.Release()
                refusals.append(None)
            except RuntimeError as e:
                refusals.append(str(e))
            return
        after.append(record.InstrumentID)
        if len(after) == 300:
            enough.set()

api, ref = start(Releaser)
spi = ref() if KEPT else None
joined = []
joiner = threading.Thread(target=lambda: joined.append(api.Join()), daemon=True)
joiner.start()
enough.wait(20)
gc.collect()
alive = ref() is not None
join_waiting = joiner.is_alive()
day = api.GetTradingDay()
api.Release()
joiner.join(10)
gc.collect()
print(json.dumps({'refusals': refusals, 'after': len(after) >= 300, 'alive': alive,
                  'join_waiting': join_waiting, 'day': len(day), 'joined': joined,
                  'freed': ref() is None}))
''' % kept, front, tmp_path)
    assert out == {
        'refusals': ["in method 'CPelkoFtdcMdApi_Release': Release cannot be called from the "
                     "API's callbacks (on one of its own threads); call it from another thread"],
        'after': True,                       # the API ran on, calling the same object
        'alive': True, 'join_waiting': True, 'day': 8,
        'joined': [1], 'freed': not kept}    # the later Release ended it


def test_release_behind_a_slow_callback_drops_what_waits(start_front, tmp_path):
    # A callback of a second while records wait in the socket: Release lets
    # the one under way finish and starts no other.
    front = start_front('--rate', '0', '--records', 'full')
    out = run_program(r'''
started, after = [], []
begun, fast = threading.Event(), threading.Event()

class Slow(Session):
    def OnRtnDepthMarketData(self, record):
        started.append(None)
        if begun.is_set():
            after.append(None)
        if not fast.is_set():
            time.sleep(1)

api, ref = start(Slow)
deadline = time.monotonic() + 20
while len(started) < 2 and time.monotonic() < deadline:
    time.sleep(0.01)
t0 = time.monotonic()
begun.set()
releaser = threading.Thread(target=api.Release)
releaser.start()
releaser.join(5)
seconds = time.monotonic() - t0
fast.set()               # a Release that waits for the backlog ends soon
releaser.join(60)
print(json.dumps({'waited': len(started) >= 2, 'seconds': seconds, 'after': len(after)}))
''', front, tmp_path, timeout=90)
    assert out['waited'], out
    assert out['seconds'] < 3, out
    assert out['after'] <= 1, out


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
at_join = None
def interrupt():
    spi.enough.wait(20)
    time.sleep(0.3)                        # the program sits in Join by now
    deadline = time.monotonic() + 20       # and records come meanwhile
    while (at_join is None or spi.records < at_join + 5) and time.monotonic() < deadline:
        time.sleep(0.01)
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


# A program that ends without Release while records arrive at full rate:
# the records' callbacks read members (each read gives up the interpreter
# lock) when the program returns, raises, exits, takes a signal or loses
# its front. (way, runs, status, last line of standard error)
ENDINGS = [
    ('return', 50, 0, None),
    ('raise', 50, 1, 'ValueError: ended by an uncaught exception'),
    ('exit', 20, 3, None),
    ('sigint', 20, -signal.SIGINT, 'KeyboardInterrupt'),
    ('drop', 20, 0, None),                   # the front goes as the program ends
    ('late', 20, 0, None),                   # an exit function starts one more API
]

# Registered before the module's own exit function, so it runs after it.
END_START = r"""
import atexit, sys
if sys.argv[3] == 'late':
    atexit.register(lambda: late())
"""

END_PROGRAM = r"""
WAY, FRONT_PID = sys.argv[3], int(sys.argv[4])
MEMBERS = %r
flowing = threading.Semaphore(0)

class Reader(Session):
    def OnRtnDepthMarketData(self, record):
        for name in MEMBERS:
            getattr(record, name)
        self.records += 1
        if self.records == 200:
            flowing.release()

# Two APIs (flow files apart), two threads making callbacks.
apis = [start(Reader)]
FLOW += 'second/'
os.mkdir(FLOW)
apis.append(start(Reader))
if not (flowing.acquire(timeout=20) and flowing.acquire(timeout=20)):
    os._exit(99)
if WAY == 'raise':
    raise ValueError('ended by an uncaught exception')
if WAY == 'exit':
    sys.exit(3)
if WAY == 'sigint':
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(20)
if WAY == 'drop':
    os.kill(FRONT_PID, signal.SIGKILL)

def late():
    # The module has released what was left: this API calls no Python.
    api, ref = start(Reader)
    time.sleep(1)
    if ref() is None or ref().records:
        sys.stderr.write('the late API reached Python\n')
""" % MEMBERS


@pytest.mark.parametrize('way,runs,status,last_line', ENDINGS, ids=[e[0] for e in ENDINGS])
def test_a_program_ending_without_release_ends_as_python_says(start_front, tmp_path, way, runs,
                                                              status, last_line):
    shared = None if way == 'drop' else start_front('--rate', '0')

    def one(n):
        front, pid = start_front('--rate', '0', with_pid=True) if way == 'drop' else (shared, 0)
        flow = tmp_path / str(n)
        flow.mkdir()
        r = run_python(END_START + PRELUDE + END_PROGRAM, str(front), str(flow) + '/', way, str(pid))
        lines = r.stderr.strip().splitlines()
        fault = [l for l in lines if l.startswith(('terminate', 'Fatal Python error'))]
        return r.returncode, (fault or lines or [None])[-1]

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        ends = collections.Counter(pool.map(one, range(runs)))
    faults = {end: n for end, n in ends.items() if end != (status, last_line)}
    assert faults == {}, (runs, faults)


# A program that forks while records arrive at full rate, after the login;
# the child ends in one of these ways with the parent's API, which it must
# leave to the parent: each child ends within a bound with status 0, and the
# parent's session is never lost and its records go on after the child has
# ended. (way, runs)
FORKS = [
    ('return', 4),     # the child runs to the end of the program
    ('exit', 4),       # sys.exit(0)
    ('release', 4),    # Release first (it returns at once), then the end
    ('calls', 2),      # every other call raises; Release; the end
    ('own', 2),        # an API of the child's own logs in and receives
]

FORK_PROGRAM = r"""
import warnings
warnings.filterwarnings('ignore', '.*fork', DeprecationWarning)
WAY = sys.argv[3]
API_CALLS = %r
CHILD_BOUND = 10
flowing = threading.Semaphore(0)
lost = []

class Counter(Session):
    def OnFrontDisconnected(self, reason):
        lost.append(reason)

    def OnRtnDepthMarketData(self, record):
        record.LastPrice
        self.records += 1
        if self.records == 200:
            flowing.release()

def child():
    if WAY == 'release':
        api.Release()
    elif WAY == 'calls':
        records = {'LUMO': p.CPelkoFtdcLumoUserInfoField(), 'LOGIN': p.CPelkoFtdcReqUserLoginField(),
                   'LOGOUT': p.CPelkoFtdcUserLogoutField(),
                   'QUERY': p.CPelkoFtdcQryMulticastInstrumentField(), 'SPI': Counter(api)}
        for name, args in API_CALLS[1:]:
            args = tuple(records.get(a, a) if isinstance(a, str) else a for a in args)
            try:
                getattr(api, name)(*args)
                sys.exit('%%s returned' %% name)
            except RuntimeError as e:
                text = ("in method 'CPelkoFtdcMdApi_%%s': the API object was made in another "
                        "process (the one this process was forked from) and cannot be used here" %% name)
                if str(e) != text:
                    sys.exit(str(e))
        api.Release()
        try:
            api.Init()
            sys.exit('Init after Release returned')
        except RuntimeError as e:
            if 'has been released' not in str(e):
                sys.exit(str(e))
    elif WAY == 'own':
        global FLOW, flowing
        FLOW += 'child/'
        flowing = threading.Semaphore(0)
        os.mkdir(FLOW)
        own, ref = start(Counter)
        if not flowing.acquire(timeout=CHILD_BOUND - 1):
            sys.exit('the child\'s own API received nothing')
        own.Release()
    elif WAY == 'exit':
        sys.exit(0)

def parent(pid):
    out = {'child': wait_child(pid, CHILD_BOUND)}
    seen = kept().records
    deadline = time.monotonic() + 10
    while kept().records < seen + 100 and time.monotonic() < deadline:
        time.sleep(0.01)
    out['records_went_on'] = kept().records >= seen + 100
    out['lost'] = lost
    api.Release()
    print(json.dumps(out))

api, kept = start(Counter)
if not flowing.acquire(timeout=20):
    os._exit(99)
sys.stdout.flush()
sys.stderr.flush()
pid = os.fork()
if pid == 0:
    child()
else:
    parent(pid)
""" % (API_CALLS,)


@pytest.mark.parametrize('way,runs', FORKS, ids=[f[0] for f in FORKS])
def test_a_child_leaves_the_parents_api_to_the_parent(start_front, tmp_path, way, runs):
    front = start_front('--rate', '0')

    def one(n):
        flow = tmp_path / str(n)
        flow.mkdir()
        return run_program(FORK_PROGRAM, front, flow, way)

    with concurrent.futures.ThreadPoolExecutor(runs) as pool:
        ends = list(pool.map(one, range(runs)))
    assert ends == [{'child': 0, 'records_went_on': True, 'lost': []}] * runs


# A fork soon after Init, while the first session starts and libcrypto is
# first set up (each run a fresh program forking after its delay): the child
# makes an API of its own, which logs in and receives, and ends by sys.exit
# with that API unreleased, so that the exit function releases it; the
# parent's API logs in once and its records go on after the child has ended.
FORK_SOON_PROGRAM = r"""
import warnings
warnings.filterwarnings('ignore', '.*fork', DeprecationWarning)
DELAY = float(sys.argv[3]) / 1000
CHILD_BOUND = 10

class Counter(Session):
    def __init__(self, api):
        Session.__init__(self, api)
        self.logins = 0
        self.lost = []
        self.flowing = threading.Event()

    def OnRspUserLogin(self, rsp, info, request, last):
        self.logins += 1
        Session.OnRspUserLogin(self, rsp, info, request, last)

    def OnFrontDisconnected(self, reason):
        self.lost.append(reason)

    def OnRtnDepthMarketData(self, record):
        self.records += 1
        if self.records == 5:
            self.flowing.set()

api, kept = start(Counter)
time.sleep(DELAY)
sys.stdout.flush()
sys.stderr.flush()
pid = os.fork()
if pid == 0:
    FLOW += 'child/'
    os.mkdir(FLOW)
    own, ref = start(Counter)
    if not ref().flowing.wait(CHILD_BOUND - 2):
        sys.exit('the child\'s own API received nothing')
    sys.exit(0)
out = {'child': wait_child(pid, CHILD_BOUND)}
kept().flowing.wait(5)
seen = kept().records
deadline = time.monotonic() + 5
while kept().records < seen + 5 and time.monotonic() < deadline:
    time.sleep(0.01)
out['records_went_on'] = kept().records >= seen + 5
out['logins'] = kept().logins
out['lost'] = kept().lost
api.Release()
print(json.dumps(out))
"""


def test_a_fork_soon_after_init_leaves_the_child_free_to_log_in(start_front, tmp_path):
    front = start_front('--rate', '200')

    def one(delay_ms):
        flow = tmp_path / str(delay_ms)
        flow.mkdir()
        return delay_ms, run_program(FORK_SOON_PROGRAM, front, flow, str(delay_ms))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        ends = dict(pool.map(one, range(40)))
    expected = {'child': 0, 'records_went_on': True, 'logins': 1, 'lost': []}
    faults = {delay: end for delay, end in ends.items() if end != expected}
    assert faults == {}


# The parent's Release while workers forked after the login are alive (a
# multiprocessing pool): the front's session ends within the bound, and the
# workers still answer. It may end in a clean close or in a reset (records the
# API had not read yet at Release): the front's "disconnected" line comes
# after either.
POOL_PROGRAM = r"""
import multiprocessing, warnings
warnings.filterwarnings('ignore', '.*fork', DeprecationWarning)
FRONT_LOG = sys.argv[3]
flowing = threading.Event()

class Counter(Session):
    def OnRtnDepthMarketData(self, record):
        self.records += 1
        if self.records == 20:
            flowing.set()

api, kept = start(Counter)
if not flowing.wait(20):
    os._exit(99)
pool = multiprocessing.get_context('fork').Pool(2)
pool.apply(os.getpid)
api.Release()
deadline = time.monotonic() + 3
ended = False
while not ended and time.monotonic() < deadline:
    with open(FRONT_LOG) as f:
        ended = '] disconnected\n' in f.read()
    time.sleep(0.01)
out = {'ended_within_3s': ended, 'workers_answer': pool.apply(os.getpid) > 0}
pool.terminate()
pool.join()
print(json.dumps(out))
"""


def test_the_parents_release_ends_its_session_with_a_pool_alive(start_front, tmp_path):
    log = str(tmp_path / 'front.log')
    front = start_front('--rate', '200', log=log)
    out = run_program(POOL_PROGRAM, front, tmp_path, log)
    assert out == {'ended_within_3s': True, 'workers_answer': True}
