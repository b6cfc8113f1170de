#!/usr/bin/python3
"""End-to-end market-data measurement over loopback TCP, Python side: the
same run as md_loopback_bench (C++), with a Python callback that reads
LastPrice and Volume of every record, timed from the first record of the
second round as there. Every SAMPLE-th record also has its send
stamp read (reserve1, CLOCK_MONOTONIC nanoseconds of the front) for the
latency figures. With "check" (against md_stream_front) every record's
Volume is checked against the one MdStream.h gives for its instrument and
number.

    md_loopback_bench.py <front address> <instruments> <records per instrument> <flow dir/> [timeout s] [check]

The module is found through PYTHONPATH; the password is read from
PELKO_MD_PASSWORD; broker 9999, user demo. Prints one line of figures.
"""

import os
import sys
import threading
import time

import pelkomduserapi as md

SAMPLE = 16
ROUNDS = 16   # MD_STREAM_ROUNDS of MdStream.h


class BenchSpi(md.CPelkoFtdcMdSpi):
    def __init__(self, api, ids, total, check=False):
        md.CPelkoFtdcMdSpi.__init__(self)
        self.api = api
        self.ids = ids
        self.total = total
        # The number of the first timed record: the first of the second
        # round (the first round also fills the depth store).
        self.timed_from = len(ids) if total > len(ids) else 0
        self.received = 0
        self.sink = 0.0
        self.latencies = []
        self.first = self.last = self.first_cpu = self.last_cpu = 0
        self.error = None
        self.done = threading.Event()
        self.check = check
        self.counts = [0] * len(ids)
        self.damaged = 0

    def fail(self, text):
        if self.error is None:
            self.error = text
        self.done.set()

    def OnFrontConnected(self):
        login = md.CPelkoFtdcReqUserLoginField()
        login.BrokerID = '9999'
        login.UserID = 'demo'
        login.Password = os.environ.get('PELKO_MD_PASSWORD', '')
        if self.api.ReqUserLogin(login, 1) != 0:
            self.fail('the login request could not be sent')

    def OnFrontDisconnected(self, reason):
        if self.received < self.total:
            self.fail('front disconnected, reason %d' % reason)

    def OnRspUserLogin(self, rsp, info, request_id, is_last):
        if info is not None and info.ErrorID != 0:
            self.fail('login refused: %s' % info.ErrorMsg)
            return
        if self.api.SubscribeMarketData(self.ids, len(self.ids)) != 0:
            self.fail('the subscription could not be sent')

    def OnRtnDepthMarketData(self, d):
        n = self.received
        if n >= self.total:
            return
        volume = d.Volume
        self.sink += d.LastPrice + volume
        if self.check:
            i = int(d.InstrumentID[1:])
            k = self.counts[i]
            self.counts[i] = k + 1
            if volume != 51234 + i * 16 + k % ROUNDS:
                self.damaged += 1
        n += 1
        self.received = n
        if n % SAMPLE == 0:
            now = time.monotonic_ns()
            stamp = d.reserve1
            if stamp:
                self.latencies.append(now - int(stamp))
        if n == self.timed_from + 1:
            self.first = time.monotonic_ns()
            self.first_cpu = time.process_time_ns()
        elif n == self.total:
            self.last = time.monotonic_ns()
            self.last_cpu = time.process_time_ns()
            self.done.set()


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    front, instruments, per_instrument, flow = argv[1], int(argv[2]), int(argv[3]), argv[4]
    timeout = float(argv[5]) if len(argv) > 5 else 120.0
    check = len(argv) > 6 and argv[6] == 'check'
    ids = [b'i%04d' % i for i in range(instruments)]
    api = md.CPelkoFtdcMdApi.CreateFtdcMdApi(flow)
    if api is None:
        sys.stderr.write('no API object for the flow path %s\n' % flow)
        return 1
    spi = BenchSpi(api, ids, instruments * per_instrument, check)
    api.RegisterSpi(spi)
    api.RegisterFront(front)
    api.Init()
    done = spi.done.wait(timeout)
    api.Release()
    if not done:
        sys.stderr.write('not every record arrived within %g s\n' % timeout)
        return 1
    if spi.error:
        sys.stderr.write(spi.error + '\n')
        return 1
    if spi.damaged:
        sys.stderr.write('%d records lost, repeated or damaged\n' % spi.damaged)
        return 1
    seconds = (spi.last - spi.first) / 1e9
    timed = spi.received - 1 - spi.timed_from
    rate = timed / seconds if seconds > 0 else 0.0
    cpu = (spi.last_cpu - spi.first_cpu) / timed if timed > 0 else 0.0
    lat = sorted(spi.latencies)
    p50 = lat[len(lat) // 2] / 1e3 if lat else 0.0
    p99 = lat[min(len(lat) - 1, len(lat) * 99 // 100)] / 1e3 if lat else 0.0
    print('records=%d seconds=%.3f rate=%.0f wall_ns=%.1f cpu_ns=%.1f latency_samples=%d '
          'latency_p50_us=%.1f latency_p99_us=%.1f'
          % (spi.received, seconds, rate, 1e9 / rate if rate else 0.0, cpu, len(lat), p50, p99))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
