"""A market-data client for the end-to-end test, run in a process of its own:

  md_client.py <front address> <flow folder>

Connects, logs in as the test front's default user, subscribes two
instruments with a count larger than the list, and takes depth records on a
Python callback object while another Python thread sits in Join; the first
record's callback raises. Each record notes whether an earlier callback on
its thread left a thread-local value. Prints one JSON object with what
happened; "stage" names the step it got to."""

import json
import sys
import threading
import time

import pelkomduserapi as p

INSTRUMENTS = [b'cu2702', b'al2702']
RECORDS = 6


class Spi(p.CPelkoFtdcMdSpi):
    def __init__(self):
        p.CPelkoFtdcMdSpi.__init__(self)
        self.connected = threading.Event()
        self.logged_in = threading.Event()
        self.subscribed = threading.Event()
        self.enough = threading.Event()
        self.login = None
        self.subscriptions = []
        self.records = []
        self.lock = threading.Lock()
        self.local = threading.local()

    def OnFrontConnected(self):
        self.connected.set()

    def OnRspUserLogin(self, login, info, request, last):
        self.login = {'error': info.ErrorID if info else None, 'request': request,
                      'trading_day': login.TradingDay if login else None}
        self.logged_in.set()

    def OnRspSubMarketData(self, instrument, info, request, last):
        with self.lock:
            self.subscriptions.append(instrument.InstrumentID if instrument else None)
            if len(self.subscriptions) == len(INSTRUMENTS):
                self.subscribed.set()

    def OnRtnDepthMarketData(self, record):
        # An earlier record's callback on this thread left its mark.
        again = getattr(self.local, 'seen', False)
        self.local.seen = True
        with self.lock:
            self.records.append((record.InstrumentID, record.LastPrice,
                                 threading.current_thread() is threading.main_thread(), again))
            n = len(self.records)
        if n >= RECORDS:
            self.enough.set()
        if n == 1:
            raise RuntimeError('refused the first record')


def main(front, flow):
    out = {'stage': 'create'}
    api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(flow)
    if api is None:
        return out
    spi = Spi()
    api.RegisterSpi(spi)
    api.RegisterFront(front)
    api.Init()
    joined = threading.Event()

    def join():
        out['join'] = api.Join()
        joined.set()
    joiner = threading.Thread(target=join, daemon=True)
    joiner.start()
    out['stage'] = 'connect'
    if spi.connected.wait(10):
        out['stage'] = 'login'
        req = p.CPelkoFtdcReqUserLoginField()
        req.BrokerID, req.UserID, req.Password = '9999', 'demo', 'demo123'
        out['login_result'] = api.ReqUserLogin(req, 1)
        if spi.logged_in.wait(10) and spi.login['error'] in (0, None):
            out['stage'] = 'subscribe'
            out['subscribe_result'] = api.SubscribeMarketData(list(INSTRUMENTS), 5)
            if spi.subscribed.wait(10):
                out['stage'] = 'records'
                # Main-thread Python keeps running while the joiner waits.
                ticks = 0
                deadline = time.monotonic() + 15
                while not spi.enough.is_set() and time.monotonic() < deadline:
                    ticks += 1
                    sum(range(1000))
                out['ticks'] = ticks
                out['joiner_waiting'] = joiner.is_alive()
                if spi.enough.is_set():
                    out['stage'] = 'done'
    out['login'] = spi.login
    out['subscriptions'] = spi.subscriptions
    with spi.lock:
        out['records'] = list(spi.records)
    api.Release()
    out['join_returned'] = joined.wait(10)
    return out


if __name__ == '__main__':
    print(json.dumps(main(sys.argv[1], sys.argv[2])))
    sys.stdout.flush()
