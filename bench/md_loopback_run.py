#!/usr/bin/python3
"""Market data end to end over loopback TCP, measured in one run against
its floors:

- in memory: the whole receive path from bytes in memory to a C++ callback
  (decode_bench, BM_MdPathFullRecord: the same zero-compressed full records);
- raw readers: a plain recv loop (md_raw_reader) over the same stream, with
  the client's 4358-byte reads and with 1 MiB reads;
- C++: md_loopback_bench, a C++ CPelkoFtdcMdSpi that reads LastPrice and
  Volume and checks every record;
- Python: md_loopback_bench.py, a Python callback that reads them and checks
  each record's Volume.

The saturated runs take their stream from md_stream_front: 1000 instruments
(i0000...), one zero-compressed full record a package, built before the
front listens and sent in writes of 1 MiB, so that the front never limits
the reader. The floors, the C++ and the Python runs take turns, REPEATS
times, and the median of each is shown: the machine may be shared, and the
ratios of runs made side by side say more than any single figure: each
ratio shown is the median of the ratios of the runs of one turn. Two paced
runs against the test front (each instrument 10 times a second: a round of
1000 stamped records every 100 ms) give the latency from the front's send to
the callback when the client keeps up.

    md_loopback_run.py <bench build dir> <binding dir> <work dir>
"""

import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = '/usr/bin/python3'
FRONT = os.path.join(ROOT, 'tools', 'testfront', 'testfront.py')
sys.path.insert(0, os.path.join(ROOT, 'tools', 'testfront'))
import frontstart  # noqa: E402

STREAM_FRONT_KEY = os.path.join(ROOT, 'tools', 'testfront', 'testfront_key.pem')

INSTRUMENTS = 1000
CPP_RECORDS = 1000          # per instrument, saturated runs
PY_RECORDS = 200
REPEATS = 5
CLIENT_READ = 4358          # the read buffer of the client's sessions
LARGE_READ = 1 << 20
PACED_RATE = 10             # records per second per instrument, paced runs
PACED_RECORDS = 20
DEMO_PASSWORD = 'demo123'   # the test front's demo credential


class Front:
    """The test front, stopped by a signal when a with block ends. Its
    standard error is its log; a front that does not start in time is
    stopped, and the error shows what it printed."""

    def __init__(self, work, name, *args):
        ids = ','.join('i%04d:%d' % (i, 1000 + i) for i in range(INSTRUMENTS))
        self.log_path = os.path.join(work, 'front-%s.log' % name)
        self.child = frontstart.Child(
            [PYTHON, FRONT, '--port', '0', '--instruments', ids, '--records', 'full', '--stamp'] + list(args),
            'listening ', log=self.log_path)
        m = re.match(r'listening 127\.0\.0\.1:(\d+)', self.child.line)
        if not m:
            self.stop()
            raise RuntimeError('the test front did not start: %r (see %s)' % (self.child.line, self.log_path))
        self.port = int(m.group(1))
        self.address = 'tcp://127.0.0.1:%d' % self.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.child.stop()


def parse_figures(text):
    line = [l for l in text.splitlines() if l.startswith('records=')]
    if not line:
        raise RuntimeError('no figures in %r' % text)
    return {k: float(v) for k, v in (item.split('=') for item in line[-1].split())}


def run_client(cmd, env, work, name, extra=()):
    flow = os.path.join(work, 'flow-%s' % name) + '/'
    shutil.rmtree(flow, ignore_errors=True)
    os.makedirs(flow)
    proc = subprocess.run(cmd + [flow, '180'] + list(extra), env=env, capture_output=True, text=True,
                          timeout=240)
    if proc.returncode != 0:
        raise RuntimeError('%s failed: %s%s' % (name, proc.stdout[-2000:], proc.stderr[-2000:]))
    return parse_figures(proc.stdout)


class StreamFront:
    """md_stream_front on 127.0.0.1, for one connection; it ends by itself
    when its client goes. What each one prints on standard error is added
    to stream-front.log when it has ended."""

    def __init__(self, build, work, per_instrument, raw=False, instruments=INSTRUMENTS):
        exe = os.path.join(build, 'bench', 'md_stream_front')
        self.log_path = os.path.join(work, 'stream-front.log')
        self.child = frontstart.Child([exe, str(instruments), str(per_instrument), STREAM_FRONT_KEY]
                                      + (['raw'] if raw else []), 'listening ')
        m = re.match(r'listening 127\.0\.0\.1:(\d+) records=(\d+) bytes=(\d+)', self.child.line)
        if not m:
            self.stop()
            raise RuntimeError('md_stream_front did not start: %r' % self.child.line)
        self.port, self.records, self.bytes = (int(g) for g in m.groups())
        self.address = 'tcp://127.0.0.1:%d' % self.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        try:
            self.child.proc.wait(30)
        except subprocess.TimeoutExpired:
            pass
        self.child.stop(kill=True)
        with open(self.log_path, 'a') as log:
            log.write(self.child.log)


def raw_reader(build, work, read_size):
    exe = os.path.join(build, 'bench', 'md_raw_reader')
    with StreamFront(build, work, CPP_RECORDS, raw=True) as front:
        proc = subprocess.run([exe, str(front.port), str(read_size), str(front.bytes), str(front.records)],
                              capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise RuntimeError('md_raw_reader failed: %s' % proc.stderr[-2000:])
    return parse_figures(proc.stdout)


def streamed_client(build, work, cmd, env, name, per_instrument, instruments=INSTRUMENTS):
    with StreamFront(build, work, per_instrument, instruments=instruments) as front:
        return run_client(cmd + [front.address, str(instruments), str(per_instrument)], env, work, name,
                          ['check'])


def median(runs, key):
    values = sorted(r[key] for r in runs)
    return values[len(values) // 2]


def floor_ns(build, work):
    exe = os.path.join(build, 'bench', 'decode_bench')
    out = os.path.join(work, 'floor.json')
    proc = subprocess.run([exe, '--benchmark_filter=BM_MdPathFullRecord$',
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
    runs = {name: [] for name in ('raw', 'raw large', 'C++', 'Python')}
    for _ in range(REPEATS):
        runs['raw'].append(raw_reader(build, work, CLIENT_READ))
        runs['raw large'].append(raw_reader(build, work, LARGE_READ))
        runs['C++'].append(streamed_client(build, work, cpp, env, 'C++', CPP_RECORDS))
        runs['Python'].append(streamed_client(build, work, py, env, 'Python', PY_RECORDS))
    results = {name: {key: median(r, key) for key in ('rate', 'wall_ns', 'cpu_ns')}
               for name, r in runs.items()}

    def ratio(a, b, key='wall_ns'):
        """The median over the turns of a's figure over b's."""
        values = sorted(x[key] / y[key] for x, y in zip(runs[a], runs[b]))
        return values[len(values) // 2]

    for name, cmd in (('C++', cpp), ('Python', py)):
        with Front(work, name + '-paced', '--rate', str(PACED_RATE), '--count', str(PACED_RECORDS)) as front:
            results[name + ' paced'] = run_client(
                cmd + [front.address, str(INSTRUMENTS), str(PACED_RECORDS)], env, work, name + '-paced')

    print()
    print('Market data over loopback TCP, %d instruments, zero-compressed full records, every record '
          'checked (median of %d runs; ns per record)' % (INSTRUMENTS, REPEATS))
    print('  %-34s %12s %10s %10s' % ('', 'records/s', 'wall ns', 'CPU ns'))
    print('  %-34s %12.0f %10.1f' % ('in-memory receive path', 1e9 / floor, floor))
    for name, label in (('raw', 'raw reader, %d-byte reads' % CLIENT_READ),
                        ('raw large', 'raw reader, 1 MiB reads'),
                        ('C++', 'C++ callback'), ('Python', 'Python callback')):
        r = results[name]
        print('  %-34s %12.0f %10.1f %10.1f' % (label, r['rate'], r['wall_ns'], r['cpu_ns']))
    print()
    print('Latency from the test front\'s send to the callback, paced %d records/s' % (PACED_RATE * INSTRUMENTS))
    for name in ('C++', 'Python'):
        r = results[name + ' paced']
        print('  %-34s p50 %8.1f us   p99 %8.1f us' % (name + ' callback', r['latency_p50_us'],
                                                      r['latency_p99_us']))
    print()
    c = results['C++']
    to_raw, py_to_cpp = ratio('C++', 'raw'), ratio('Python', 'C++')
    print('  C++ / raw reader (%d-byte reads):  %.2fx wall (target: within 2x, %s)'
          % (CLIENT_READ, to_raw, 'met' if to_raw <= 2 else 'NOT met'))
    print('  C++ / raw reader (1 MiB reads):      %.2fx wall' % ratio('C++', 'raw large'))
    print('  raw %d-byte reads / 1 MiB reads:   %.2fx wall' % (CLIENT_READ, ratio('raw', 'raw large')))
    print('  C++ / in-memory receive path:        %.2fx wall' % (c['wall_ns'] / floor))
    print('  Python / C++:                        %.2fx wall, %.2fx CPU (target: within 8x, %s)'
          % (py_to_cpp, ratio('Python', 'C++', 'cpu_ns'), 'met' if py_to_cpp <= 8 else 'NOT met'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
