"""The callback class: Python subclasses receive the API's callbacks from
native threads; failures never reach the thread that made the callback."""

import collections
import concurrent.futures
import sys
import threading

import pytest

from conftest import run_python


@pytest.fixture
def driver():
    import callbackdriver
    return callbackdriver.CCallbackDriver


@pytest.fixture
def depth(p):
    record = p.CPelkoFtdcDepthMarketDataField()
    record.InstrumentID = 'cu2702'
    record.LastPrice = 75000.0
    return record


def make_recorder(p):
    class Recorder(p.CPelkoFtdcMdSpi):
        def __init__(self):
            p.CPelkoFtdcMdSpi.__init__(self)
            self.calls = []
            self.threads = set()

        def note(self, *args):
            self.threads.add(threading.get_ident())
            self.calls.append(args)

        def OnFrontConnected(self):
            self.note('OnFrontConnected')

        def OnFrontDisconnected(self, reason):
            self.note('OnFrontDisconnected', reason)

        def OnHeartBeatWarning(self, lapse):
            self.note('OnHeartBeatWarning', lapse)

        def OnRspUserLogin(self, login, info, request, last):
            self.note('OnRspUserLogin', login.TradingDay, info, request, last)

        def OnRspUserLogout(self, logout, info, request, last):
            self.note('OnRspUserLogout', logout.UserID, info.ErrorID, request, last)

        def OnRspQryMulticastInstrument(self, instrument, info, request, last):
            self.note('OnRspQryMulticastInstrument', instrument.InstrumentID, info.ErrorMsg)

        def OnRspError(self, info, request, last):
            self.note('OnRspError', info, request, last)

        def OnRspSubMarketData(self, instrument, info, request, last):
            self.note('OnRspSubMarketData', instrument.InstrumentID)

        def OnRspUnSubMarketData(self, instrument, info, request, last):
            self.note('OnRspUnSubMarketData', instrument.InstrumentID)

        def OnRspSubForQuoteRsp(self, instrument, info, request, last):
            self.note('OnRspSubForQuoteRsp', instrument.InstrumentID)

        def OnRspUnSubForQuoteRsp(self, instrument, info, request, last):
            self.note('OnRspUnSubForQuoteRsp', instrument.InstrumentID)

        def OnRtnDepthMarketData(self, record):
            self.note('OnRtnDepthMarketData', record.InstrumentID, record.LastPrice)
            return 'dropped'

        def OnRtnForQuoteRsp(self, record):
            self.note('OnRtnForQuoteRsp', record.InstrumentID)
    return Recorder


def expected_round(i):
    return [('OnFrontConnected',), ('OnFrontDisconnected', 0x1001), ('OnHeartBeatWarning', i),
            ('OnRspUserLogin', '20260102', None, i, True), ('OnRspUserLogout', 'u1', 7, i, False),
            ('OnRspQryMulticastInstrument', 'cu2702', 'err'), ('OnRspError', None, i, True),
            ('OnRspSubMarketData', 'cu2702'), ('OnRspUnSubMarketData', 'cu2702'),
            ('OnRspSubForQuoteRsp', 'cu2702'), ('OnRspUnSubForQuoteRsp', 'cu2702'),
            ('OnRtnDepthMarketData', 'cu2702', 75000.0 + i), ('OnRtnForQuoteRsp', 'cu2702')]


@pytest.mark.parametrize('own_thread', [True, False])
def test_every_callback_arrives_with_its_arguments(p, driver, depth, own_thread):
    spi = make_recorder(p)()
    assert driver.CallAll(spi, depth, 3, own_thread) == 3
    assert spi.calls == expected_round(0) + expected_round(1) + expected_round(2)
    main = threading.get_ident()
    assert (main in spi.threads) != own_thread


def test_plain_callback_object_and_missing_methods_do_nothing(p, m, driver, depth):
    plain = m.new_CPelkoFtdcMdSpi(None)
    assert driver.CallAll(plain, depth, 1, True) == 1
    assert m.CPelkoFtdcMdSpi_OnRspError(plain, None, 1, True) is None
    m.delete_CPelkoFtdcMdSpi(plain)

    class Bare(p.CPelkoFtdcMdSpi):
        pass
    bare = Bare()
    # the class layer's own method ends in the empty default body
    assert bare.OnRspError(None, 1, True) is None
    assert driver.CallAll(bare, depth, 2, True) == 2


def test_dispatch_through_the_pointer_object_reaches_python_and_raises(p, m):
    class Failing(p.CPelkoFtdcMdSpi):
        def OnRtnDepthMarketData(self, record):
            raise ValueError('bad record')
    spi = Failing()
    with pytest.raises(ValueError, match='bad record'):
        m.CPelkoFtdcMdSpi_OnRtnDepthMarketData(spi.this, None)
    assert m.CPelkoFtdcMdSpi_OnRtnDepthMarketData(spi, None) is None  # default body
    with pytest.raises(TypeError) as e:
        m.CPelkoFtdcMdSpi_OnRspError(None, None, 1, True)
    assert str(e.value) == ("in method 'CPelkoFtdcMdSpi_OnRspError', argument 1 of type "
                            "'CPelkoFtdcMdSpi *'")


def test_method_replaced_on_the_instance_is_called_next(p, driver, depth):
    seen = []

    class Spi(p.CPelkoFtdcMdSpi):
        def OnRtnDepthMarketData(self, record):
            seen.append('class')
    spi = Spi()
    driver.CallAll(spi, depth, 1, True)
    spi.OnRtnDepthMarketData = lambda record: seen.append('instance')
    driver.CallAll(spi, depth, 1, True)
    assert seen == ['class', 'instance']


def test_failure_in_a_callback_from_an_api_thread_is_reported_and_cleared():
    # In a fresh interpreter, so that standard error is the process's own.
    r = run_python(r'''
import sys, pelkomduserapi as p, callbackdriver
class Spi(p.CPelkoFtdcMdSpi):
    def __init__(self):
        p.CPelkoFtdcMdSpi.__init__(self)
        self.prices = []
    def OnRtnDepthMarketData(self, record):
        self.prices.append(record.LastPrice)
        if len(self.prices) == 1:
            raise ValueError("first record refused")
    def OnFrontConnected(self):
        raise SystemExit(3)
spi = Spi()
depth = p.CPelkoFtdcDepthMarketDataField()
depth.LastPrice = 1.0
n = callbackdriver.CCallbackDriver.CallAll(spi, depth, 3, True)
assert sys.exc_info() == (None, None, None)
print("rounds", n, spi.prices)
''')
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == 'rounds 3 [1.0, 2.0, 3.0]'
    assert r.stderr.count('CPelkoFtdcMdSpi.OnRtnDepthMarketData') == 1
    assert 'Traceback (most recent call last)' in r.stderr
    assert 'ValueError: first record refused' in r.stderr
    assert r.stderr.count('SystemExit: 3') == 3


def test_disown_holds_a_reference_until_the_director_is_deleted(p, m):
    class Spi(p.CPelkoFtdcMdSpi):
        pass
    spi = Spi()
    pointer = spi.this
    base = sys.getrefcount(spi)
    m.disown_CPelkoFtdcMdSpi(spi)
    m.disown_CPelkoFtdcMdSpi(spi)          # only the first call takes one
    assert sys.getrefcount(spi) == base + 1
    assert m.disown_CPelkoFtdcMdSpi(None) is None
    m.delete_CPelkoFtdcMdSpi(pointer)      # still owned by the pointer object
    assert sys.getrefcount(spi) == base
    assert int(pointer) == 0 and not pointer.own()
    assert m.delete_CPelkoFtdcMdSpi(pointer) is None
    assert m.delete_CPelkoFtdcMdSpi(None) is None


def test_class_layer_disown_keeps_the_instance_alive(p):
    import gc
    import weakref

    class Spi(p.CPelkoFtdcMdSpi):
        pass
    spi = Spi()
    ref = weakref.ref(spi)
    spi.__disown__()
    del spi
    gc.collect()
    assert ref() is not None


def test_records_arrive_as_copies_of_their_own(p, driver, depth):
    kept = []

    class Spi(p.CPelkoFtdcMdSpi):
        def OnRtnDepthMarketData(self, record):
            kept.append((record, record.this.own()))
    # The driver's record lives on its thread's stack and changes each round;
    # the records kept outlive both.
    driver.CallAll(Spi(), depth, 3, True)
    assert [(type(r), own) for r, own in kept] == [(p.CPelkoFtdcDepthMarketDataField, True)] * 3
    assert len({int(r.this) for r, _ in kept} | {int(depth.this)}) == 4
    assert [(r.InstrumentID, r.LastPrice) for r, _ in kept] == [
        ('cu2702', 75000.0), ('cu2702', 75001.0), ('cu2702', 75002.0)]


def test_an_api_thread_keeps_its_thread_state_across_callbacks(p, driver, depth):
    # A value local to the Python thread state, set by the first callback
    # of the native thread, is there in every later one.
    class Spi(p.CPelkoFtdcMdSpi):
        def __init__(self):
            p.CPelkoFtdcMdSpi.__init__(self)
            self.local = threading.local()
            self.seen = []

        def OnRtnDepthMarketData(self, record):
            self.seen.append(getattr(self.local, 'count', 0))
            self.local.count = len(self.seen)

    spi = Spi()
    assert driver.CallAll(spi, depth, 4, True) == 4
    assert spi.seen == [0, 1, 2, 3]
    # a second native thread has a state of its own
    assert driver.CallAll(spi, depth, 2, True) == 2
    assert spi.seen[4:] == [0, 5]


def test_a_native_thread_in_a_callback_when_the_program_ends():
    # Callbacks from a native thread without end, each reading members
    # (which gives up the interpreter lock) while the program returns: the
    # thread never takes the lock of a finalising interpreter. Many times
    # over, in processes of their own.
    code = r"""
import threading, pelkomduserapi as p, callbackdriver
busy = threading.Event()
class Spi(p.CPelkoFtdcMdSpi):
    def OnRtnDepthMarketData(self, record):
        for _ in range(10):
            record.LastPrice, record.InstrumentID, record.Volume
        busy.set()
spi = Spi()
depth = p.CPelkoFtdcDepthMarketDataField()
threading.Thread(target=callbackdriver.CCallbackDriver.CallAll, args=(spi, depth, 1 << 30, True),
                 daemon=True).start()
busy.wait(10)
"""
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        ends = collections.Counter(pool.map(
            lambda n: (lambda r: (r.returncode, r.stderr[-200:]))(run_python(code)), range(30)))
    assert ends == {(0, ''): 30}
