"""A stand-in for the market-data module with the same classes, for the
client's tests: the API plays one scenario, chosen by the environment
variable FAKE_MD, on a thread of its own. It records the calls it gets in the
file named by FAKE_MD_LOG (one line per call)."""

import os
import threading
import time

SCENARIO = os.environ.get('FAKE_MD', 'ok')
LOG = os.environ.get('FAKE_MD_LOG')


def record(text):
    if LOG:
        with open(LOG, 'a') as f:
            f.write(text + '\n')


if SCENARIO == 'slow-import':          # time to interrupt the import
    record('import')
    time.sleep(10)


class _Record:
    _members = {}

    def __init__(self):
        for name, value in self._members.items():
            setattr(self, name, value)


class CPelkoFtdcReqUserLoginField(_Record):
    _members = dict(TradingDay='', BrokerID='', UserID='', Password='', UserProductInfo='')


class CPelkoFtdcUserLogoutField(_Record):
    _members = dict(BrokerID='', UserID='')


class CPelkoFtdcRspUserLoginField(_Record):
    _members = dict(TradingDay='20270115', BrokerID='', UserID='')


class CPelkoFtdcRspInfoField(_Record):
    _members = dict(ErrorID=0, ErrorMsg='')


class CPelkoFtdcSpecificInstrumentField(_Record):
    _members = dict(InstrumentID='')


class CPelkoFtdcDepthMarketDataField(_Record):
    _members = dict(InstrumentID='', LastPrice=0.0, Volume=0, BidPrice1=0.0, BidVolume1=0,
                    AskPrice1=0.0, AskVolume1=0, UpdateTime='09:30:00', UpdateMillisec=0)


class CPelkoFtdcMdSpi:
    def __init__(self):
        pass


def _info(error_id=0, msg=''):
    info = CPelkoFtdcRspInfoField()
    info.ErrorID, info.ErrorMsg = error_id, msg
    return info


class CPelkoFtdcMdApi:
    def __init__(self):
        self.spi = None
        self.thread = None
        self.stop = threading.Event()
        self.instruments = []

    @staticmethod
    def CreateFtdcMdApi(flow_path='', udp=False, multicast=False):
        record('create %s' % flow_path)
        if SCENARIO == 'no-api':
            return None
        return CPelkoFtdcMdApi()

    def RegisterSpi(self, spi):
        self.spi = spi

    def RegisterFront(self, address):
        record('front %s' % address)

    def Init(self):
        record('init')
        self.thread = threading.Thread(target=self.play, daemon=True)
        self.thread.start()

    def Release(self):
        record('release')
        self.stop.set()
        if self.thread is not None:
            self.thread.join()

    def play(self):
        if SCENARIO == 'unreachable':
            return
        self.spi.OnFrontConnected()

    def ReqUserLogin(self, login, request_id):
        record('login %s %s %d' % (login.BrokerID, login.UserID, len(login.Password)))
        rsp = CPelkoFtdcRspUserLoginField()
        if SCENARIO == 'refuse':
            self.spi.OnRspUserLogin(rsp, _info(3, 'login refused: wrong password'), request_id, True)
        else:
            self.spi.OnRspUserLogin(rsp, _info(), request_id, True)
        return 0

    def SubscribeMarketData(self, ids, count):
        assert all(isinstance(i, bytes) for i in ids)
        self.instruments = [i.decode('gb18030') for i in ids[:count]]
        record('subscribe %s' % ','.join(self.instruments))
        threading.Thread(target=self.stream, daemon=True).start()
        return 0

    def stream(self):
        for n, name in enumerate(self.instruments, 1):
            inst = CPelkoFtdcSpecificInstrumentField()
            last = n == len(self.instruments)
            if SCENARIO == 'refuse-unnamed':   # answers that echo an id reading as no text
                self.spi.OnRspSubMarketData(inst, _info(16, 'instrument not found'), 0, last)
                continue
            inst.InstrumentID = name
            self.spi.OnRspSubMarketData(inst, _info(), 0, last)
        if SCENARIO == 'refuse-unnamed':
            return
        n = 0
        while not self.stop.is_set():
            for name in self.instruments:
                d = CPelkoFtdcDepthMarketDataField()
                d.InstrumentID, d.LastPrice, d.Volume = name, 100.0 + n, n
                d.BidPrice1, d.AskPrice1 = 1.7976931348623157e308, 101.0 + n
                self.spi.OnRtnDepthMarketData(d)
                n += 1
            time.sleep(0.01)

    def ReqUserLogout(self, logout, request_id):
        record('logout %s %s' % (logout.BrokerID, logout.UserID))
        self.stop.set()
        self.spi.OnRspUserLogout(logout, _info(), request_id, True)
        return 0
