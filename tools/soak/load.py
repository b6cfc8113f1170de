#!/usr/bin/python3
"""The soak run's load check: the client's cost per record with many
instruments against the same with few, on the same path and the same sender.

md_stream_front (bench/MdStreamFront.cpp) builds its stream before it
listens and sends it faster than the client reads; md_loopback_bench
(bench/MdLoopbackBench.cpp) subscribes to every instrument, checks every
record against bench/MdStream.h (a record lost, repeated or damaged fails it)
and reports its process CPU time per record from the second round on. Each
turn runs it at the base size and at the large size, in alternating order,
with the same number of records; the ratio of the two CPU figures of a turn
compares like with like, and the median of the turns' ratios is held against
RATIO_BOUND. The check fails on a record lost, repeated or damaged, a client
that fails, crashes or does not end in time, and a median ratio above the
bound.

    load.py --build DIR --work-dir DIR [--instruments 50000] [--base 1000] [--turns 7]
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'bench'))
import md_loopback_run as lb  # noqa: E402

PASSWORD = 'demo123'               # the test front's demo credential
RECORDS = 1000000                  # per run, at either size
# The large size's CPU per record to the base size's. With nothing wrong the
# ratio is above 1 because the larger store no longer stays in the caches:
# about 1.3 on a quiet machine, up to about 1.9 (single turns 2.3) while other
# builds and tests share the caches. A cost that grows with the number of
# instruments (a lookup or walk over the store) lifts it far higher: a store
# lookup that probes every record gives about 20.
RATIO_BOUND = 2.5


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--build', required=True, help='the Release build with the benchmarks')
    p.add_argument('--work-dir', required=True)
    p.add_argument('--instruments', type=int, default=50000)
    p.add_argument('--base', type=int, default=lb.INSTRUMENTS, help='instruments of the base runs')
    p.add_argument('--turns', type=int, default=7)
    a = p.parse_args()
    if not 0 < a.base < a.instruments <= RECORDS // 2 or a.turns < 1:
        p.error('0 < base < instruments <= %d (two rounds at least), turns above 0' % (RECORDS // 2))
    os.makedirs(a.work_dir, exist_ok=True)
    env = dict(os.environ, PELKO_MD_PASSWORD=PASSWORD)
    client = [os.path.join(a.build, 'bench', 'md_loopback_bench')]
    sizes = (a.base, a.instruments)
    print('load: %d and %d instruments, %d records a run, every record checked, %d turns'
          % (a.base, a.instruments, RECORDS, a.turns), flush=True)
    ratios = []
    for turn in range(a.turns):
        runs = {}
        for n in sizes if turn % 2 == 0 else sizes[::-1]:
            try:
                runs[n] = lb.streamed_client(a.build, a.work_dir, client, env, 'load-%d' % n, RECORDS // n,
                                             instruments=n)
            except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
                print('load: FAILED at %d instruments, turn %d: %s' % (n, turn + 1, str(e).strip()))
                return 1
        ratios.append(runs[a.instruments]['cpu_ns'] / runs[a.base]['cpu_ns'])
        print('  turn %d: CPU per record %s; ratio %.2f'
              % (turn + 1, ', '.join('%.1f ns at %d instruments (%.0f records/s)'
                                     % (runs[n]['cpu_ns'], n, runs[n]['rate']) for n in sizes), ratios[-1]),
              flush=True)
    median = sorted(ratios)[len(ratios) // 2]
    print('  ratio %d to %d instruments: median %.2f (bound %.1f), turns %s'
          % (a.instruments, a.base, median, RATIO_BOUND, ' '.join('%.2f' % x for x in ratios)))
    if median > RATIO_BOUND:
        print('load: FAILED: the CPU per record at %d instruments is %.2f times that at %d (bound %.1f)'
              % (a.instruments, median, a.base, RATIO_BOUND))
        return 1
    print('load: passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
