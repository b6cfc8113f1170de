#!/usr/bin/python3
"""Market data end to end over loopback TCP, measured in one run against the
in-memory floor:

- floor: the whole receive path from bytes in memory to a C++ callback
  (decode_bench, BM_MdPathFullRecordUncompressed: the same uncompressed full
  records the front sends here);
- front: how fast the test front sends when a reader only drains the bytes;
- C++: md_loopback_bench, a C++ CPelkoFtdcMdSpi that reads LastPrice and
  Volume;
- Python: md_loopback_bench.py, a Python callback that reads them.

Each loopback run starts the test front on 127.0.0.1 with 1000 instruments
(i0000...), --rate 0 (as fast as the client takes them), full records and
--stamp, and reports records per second, process CPU per record and the
latency from the front's send stamp to the callback (median, 99th
percentile). A paced run (each instrument 10 times a second: a round of 1000
records every 100 ms) gives the latency when the client keeps up.

    md_loopback_run.py <bench build dir> <binding dir> <work dir>
"""

import json
import os
import re
import select
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = '/usr/bin/python3'
FRONT = os.path.join(ROOT, 'tools', 'testfront', 'testfront.py')
sys.path.insert(0, os.path.join(ROOT, 'tools', 'testfront'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'testfront'))

INSTRUMENTS = 1000
CPP_RECORDS = 1000          # per instrument, saturated runs
PY_RECORDS = 200
PACED_RATE = 10             # records per second per instrument, paced runs
PACED_RECORDS = 20
DEMO_PASSWORD = 'demo123'   # the test front's demo credential


class Front:
    def __init__(self, work, name, *args):
        ids = ','.join('i%04d:%d' % (i, 1000 + i) for i in range(INSTRUMENTS))
        self.log_path = os.path.join(work, 'front-%s.log' % name)
        self.log = open(self.log_path, 'wb')
        self.proc = subprocess.Popen(
            [PYTHON, FRONT, '--port', '0', '--instruments', ids, '--records', 'full', '--stamp']
            + list(args), stdout=subprocess.PIPE, stderr=self.log)
        line = b''
        deadline = time.monotonic() + 10
        while not line.endswith(b'\n') and time.monotonic() < deadline:
            if select.select([self.proc.stdout], [], [], 0.5)[0]:
                c = os.read(self.proc.stdout.fileno(), 1)
                if not c:
                    break
                line += c
        m = re.match(rb'listening 127\.0\.0\.1:(\d+)', line)
        if not m:
            self.stop()
            raise RuntimeError('the test front did not start (see %s)' % self.log_path)
        self.port = int(m.group(1))
        self.address = 'tcp://127.0.0.1:%d' % self.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def parse_figures(text):
    line = [l for l in text.splitlines() if l.startswith('records=')]
    if not line:
        raise RuntimeError('no figures in %r' % text)
    return {k: float(v) for k, v in (item.split('=') for item in line[-1].split())}


def run_client(cmd, env, work, name):
    flow = os.path.join(work, 'flow-%s' % name) + '/'
    shutil.rmtree(flow, ignore_errors=True)
    os.makedirs(flow)
    proc = subprocess.run(cmd + [flow, '180'], env=env, capture_output=True, text=True, timeout=240)
    if proc.returncode != 0:
        raise RuntimeError('%s failed: %s%s' % (name, proc.stdout[-2000:], proc.stderr[-2000:]))
    return parse_figures(proc.stdout)


def drain(work, per_instrument):
    """The front's own ceiling: a reader that only takes the bytes."""
    from frontclient import Client
    with Front(work, 'drain', '--rate', '0', '--count', str(per_instrument)) as front:
        c = Client(front.port)
        c.handshake()
        c.login(password=DEMO_PASSWORD)
        ids = ['i%04d' % i for i in range(INSTRUMENTS)]
        for k in range(0, len(ids), 30):
            c.subscribe(ids[k:k + 30])
        one = len(front_record_bytes())
        total = one * INSTRUMENTS * per_instrument
        got = 0
        first = None
        c.sock.settimeout(30)
        buf = bytearray(1 << 20)
        while got < total:
            n = c.sock.recv_into(buf)
            if not n:
                break
            if first is None:
                first = time.monotonic()
            got += n
        seconds = time.monotonic() - first
        c.close()
    return got / one / seconds


def front_record_bytes():
    import frontproto as fp
    pkg = fp.FtdcPackage(0xF101)
    pkg.add('DepthMarketData', OldInstrumentID=b'S' * 19, InstrumentID='i0000', ExchangeInstID='i0000',
            ExchangeID='PKFE', TradingDay='20260101', UpdateTime='00:00:00', ActionDay='20260101')
    return pkg.wire()


def floor_ns(build, work):
    exe = os.path.join(build, 'bench', 'decode_bench')
    out = os.path.join(work, 'floor.json')
    proc = subprocess.run([exe, '--benchmark_filter=BM_MdPathFullRecordUncompressed$',
                           '--benchmark_repetitions=3', '--benchmark_report_aggregates_only=true',
                           '--benchmark_out=' + out, '--benchmark_out_format=json'],
                          capture_output=True, text=True, timeout=300)
    if proc.returncode != 0:
        raise RuntimeError('decode_bench failed: %s' % proc.stderr[-2000:])
    with open(out) as f:
        data = json.load(f)
    for b in data['benchmarks']:
        if b.get('aggregate_name') == 'median':
            return 1e9 / b['items_per_second']
    raise RuntimeError('no median in the decode_bench output')


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    build, binding, work = argv[1:]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, PELKO_MD_PASSWORD=DEMO_PASSWORD, PYTHONPATH=binding,
               PYTHONDONTWRITEBYTECODE='1')
    cpp = [os.path.join(build, 'bench', 'md_loopback_bench')]
    py = [PYTHON, os.path.join(HERE, 'md_loopback_bench.py')]

    floor = floor_ns(build, work)
    ceiling = drain(work, CPP_RECORDS)
    results = {}
    for name, cmd, per in (('C++', cpp, CPP_RECORDS), ('Python', py, PY_RECORDS)):
        with Front(work, name + '-saturated', '--rate', '0', '--count', str(per)) as front:
            results[name] = run_client(cmd + [front.address, str(INSTRUMENTS), str(per)], env, work, name)
        with Front(work, name + '-paced', '--rate', str(PACED_RATE), '--count', str(PACED_RECORDS)) as front:
            results[name + ' paced'] = run_client(
                cmd + [front.address, str(INSTRUMENTS), str(PACED_RECORDS)], env, work, name + '-paced')

    c, p = results['C++'], results['Python']
    print()
    print('Market data over loopback TCP, %d instruments, full records '
          '(ns per record; latency from the front\'s send to the callback)' % INSTRUMENTS)
    print('  %-34s %12s %10s %10s %12s %12s' % ('', 'records/s', 'wall ns', 'CPU ns', 'p50 us', 'p99 us'))
    print('  %-34s %12.0f %10.1f' % ('in-memory receive path (floor)', 1e9 / floor, floor))
    print('  %-34s %12.0f %10.1f' % ('test front, bytes only drained', ceiling, 1e9 / ceiling))
    for name, label in (('C++', 'C++ callback, saturated'), ('Python', 'Python callback, saturated'),
                        ('C++ paced', 'C++ callback, paced %d/s' % (PACED_RATE * INSTRUMENTS)),
                        ('Python paced', 'Python callback, paced %d/s' % (PACED_RATE * INSTRUMENTS))):
        r = results[name]
        # A paced run's rate is the front's, and its CPU is mostly the API's
        # threads waiting between rounds: only its latency is shown.
        paced = 'paced' in name
        wall = '%10s' % '-' if paced else '%10.1f' % r['wall_ns']
        rate = '%12s' % '-' if paced else '%12.0f' % r['rate']
        cpu = '%10s' % '-' if paced else '%10.1f' % r['cpu_ns']
        print('  %-34s %s %s %s %12.1f %12.1f' % (label, rate, wall, cpu,
                                                 r['latency_p50_us'], r['latency_p99_us']))
    print()
    ratio_cpp = c['wall_ns'] / floor
    ratio_py = p['wall_ns'] / c['wall_ns']
    print('  C++ over loopback / in-memory floor: %.2fx wall, %.2fx CPU (target: within 4x)'
          % (ratio_cpp, c['cpu_ns'] / floor))
    print('  Python / C++:                        %.2fx wall, %.2fx CPU (target: within 8x)'
          % (ratio_py, p['cpu_ns'] / c['cpu_ns']))
    if c['rate'] > 0.8 * ceiling:
        print('  The C++ run goes as fast as the test front sends: the front bounds it.')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
