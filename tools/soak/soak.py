#!/usr/bin/python3
"""One soak run: the loopback test front in its fault mix (with a name server
and a UDP market-data server) and a soak client (the C++ md_soak, or
md_soak.py through the Python module) for a given time. Meanwhile it samples
the client's resident memory, open descriptors and threads from /proc and
watches its progress (a hang ends the run; the samples, with the number of
connections the client had begun, go to samples.csv in the work folder);
afterwards it holds the client's account of every connection against what
the front did, prints the figures and exits non-zero on any loss,
corruption, crash, hang or growth past the bounds.

    soak.py (--client EXE | --python-client BINDING_DIR) --seconds N --seed S --work-dir DIR
            [--instruments 1000] [--udp-instruments 20] [--silence] [--sanitized]

(The soak run's load check is tools/soak/load.py.)
"""

import argparse
import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'testfront'))
import faultmix  # noqa: E402
import frontstart  # noqa: E402

TRADING_DAY = '20270104'
PASSWORD = 'demo123'               # the test front's demo credential
# Memory growth allowed from the first minute to the end. Under the
# sanitizers the allocator keeps freed memory in quarantine, so only a gross
# leak shows.
RSS_BOUND_KIB = 1024
RSS_BOUND_SANITIZED_KIB = 96 * 1024
STALL_SECONDS = 150                # no record for this long: hung (silence lasts 120 s)
TICK_SECONDS = 20                  # no progress line for this long: hung
START_SECONDS = 2.0                # the client's Init, left out of the account

REASON_NAMES = {0x1001: 'read failed/closed', 0x1002: 'write failed', 0x2001: 'heartbeat time-out',
                0x2002: 'heartbeat send failed', 0x2003: 'bad transport header',
                0xA001: 'bad FTDC package', 0xA002: 'handshake failed', -1: 'open at the end'}


def read_lines(path):
    out = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
    return out


def sample(pid):
    """(resident KiB, descriptors, threads) of a process, or None."""
    try:
        rss = threads = None
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    rss = int(line.split()[1])
                elif line.startswith('Threads:'):
                    threads = int(line.split()[1])
        fds = len(os.listdir('/proc/%d/fd' % pid))
        return rss, fds, threads
    except (OSError, ValueError):
        return None


SAMPLE_COLUMNS = ('t', 'rss_kib', 'fds', 'threads', 'sessions')


def write_samples(path, samples):
    with open(path, 'w') as f:
        f.write(','.join(SAMPLE_COLUMNS) + '\n')
        for s in samples:
            f.write('%.1f,%d,%d,%d,%d\n' % s)


def read_samples(path):
    """The samples of write_samples, as (t, rss, fds, threads, sessions)."""
    with open(path) as f:
        lines = f.read().split()
    assert tuple(lines[0].split(',')) == SAMPLE_COLUMNS, path
    return [tuple(float(v) if k == 0 else int(v) for k, v in enumerate(line.split(','))) for line in lines[1:]]


class Run:
    def __init__(self, args):
        self.args = args
        self.work = args.work_dir
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(os.path.join(self.work, 'flow'))
        self.front_report = os.path.join(self.work, 'front.jsonl')
        self.client_report = os.path.join(self.work, 'client.jsonl')
        self.failures = []
        self.samples = []          # (t, rss, fds, threads, connections begun)

    def fail(self, text):
        self.failures.append(text)

    # -- processes --------------------------------------------------------

    def start_front(self):
        a = self.args
        cmd = ['/usr/bin/python3', os.path.join(ROOT, 'tools', 'testfront', 'testfront.py'), '--port', '0',
               '--fault-mix', str(a.seed), '--report', self.front_report, '--trading-day', TRADING_DAY,
               '--mix-instruments', str(a.instruments), '--mix-records', str(a.mix_records)]
        cmd += ['--name-server', '--udp-instruments', str(a.udp_instruments), '--rate', '2']
        if a.faults:
            cmd += ['--mix-faults', a.faults]
        elif a.silence:
            cmd += ['--mix-faults', ','.join(faultmix.DEFAULT_FAULTS + ('silence',))]
        try:
            child = frontstart.Child(cmd, 'listening 127.0.0.1:', log=os.path.join(self.work, 'front.log'))
        except frontstart.StartFailed as e:
            raise SystemExit('soak: the test front did not start: %s' % e)
        self.front, self.front_log = child.proc, child.err
        self.ns_port = None
        for line in child.lines:
            if line.startswith('name server 127.0.0.1:'):
                self.ns_port = int(line.rsplit(':', 1)[1])
        self.port = int(child.line.rsplit(':', 1)[1])

    def start_client(self):
        a = self.args
        if self.ns_port is None:
            where = ['--front', 'tcp://127.0.0.1:%d' % self.port]
        else:
            where = ['--name-server', 'tcp://127.0.0.1:%d' % self.ns_port]
        opts = where + ['--seconds', str(a.seconds), '--report', self.client_report,
                        '--flow-dir', os.path.join(self.work, 'flow') + '/',
                        '--instruments', str(a.instruments),
                        '--udp-instruments', str(a.udp_instruments),
                        '--trading-day', TRADING_DAY]
        env = dict(os.environ, PELKO_MD_PASSWORD=PASSWORD)
        if a.client:
            cmd = [a.client] + opts
        else:
            cmd = ['/usr/bin/python3', os.path.join(HERE, 'md_soak.py')] + opts
            env['PYTHONPATH'] = a.python_client
        self.client_err = open(os.path.join(self.work, 'client.err'), 'w')
        self.client_out = open(os.path.join(self.work, 'client.out'), 'w')
        self.client = subprocess.Popen(cmd, stdout=self.client_out, stderr=self.client_err, env=env)
        self.started = time.monotonic()

    def watch(self):
        """Samples and watchdog until the client exits; False on a hang."""
        a = self.args
        last_tick_at = time.monotonic()
        last_records, last_records_at = -1, time.monotonic()
        ticks_seen = 0
        deadline = self.started + a.seconds + 90
        while True:
            rc = self.client.poll()
            if rc is not None:
                self.rc = rc
                return True
            now = time.monotonic()
            t = now - self.started
            s = sample(self.client.pid)
            ticks = [l for l in read_lines(self.client_report) if l.get('kind') == 'tick']
            if s is not None and t <= a.seconds:
                self.samples.append((t,) + s + (ticks[-1]['connections'] if ticks else 0,))
            if len(ticks) > ticks_seen:
                ticks_seen = len(ticks)
                last_tick_at = now
                records = ticks[-1]['tcp_records'] + ticks[-1]['udp_records']
                if records != last_records:
                    last_records, last_records_at = records, now
            hang = None
            if t < a.seconds and now - last_tick_at > TICK_SECONDS:
                hang = 'no progress line for %d s' % TICK_SECONDS
            elif t < a.seconds and now - last_records_at > STALL_SECONDS:
                hang = 'no record for %d s' % STALL_SECONDS
            elif now > deadline:
                hang = 'the client did not end %d s after its time (Release hung?)' % (now - self.started - a.seconds)
            if hang:
                self.fail('hang: ' + hang)
                try:
                    self.client.send_signal(signal.SIGABRT)
                    self.client.wait(10)
                except subprocess.TimeoutExpired:
                    self.client.kill()
                    self.client.wait()
                self.rc = self.client.returncode
                return False
            time.sleep(1.0)

    def stop_front(self):
        # The front reports a session when it ends: the client's last one ends
        # with the client.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            sessions = [l for l in read_lines(self.front_report) if l.get('kind') == 'session']
            conns = [l for l in read_lines(self.client_report) if l.get('kind') == 'conn']
            if len(sessions) >= len(conns):
                break
            time.sleep(0.2)
        self.front.send_signal(signal.SIGTERM)
        try:
            self.front.wait(10)
        except subprocess.TimeoutExpired:
            self.front.kill()
            self.front.wait()

    # -- the account ------------------------------------------------------

    def check(self):
        a = self.args
        front = read_lines(self.front_report)
        client = read_lines(self.client_report)
        sessions = {l['sid']: l for l in front if l.get('kind') == 'session'}
        conns = [l for l in client if l.get('kind') == 'conn']
        finals = [l for l in client if l.get('kind') == 'final']
        final = finals[-1] if finals else None
        if self.rc != 0 and not any(f.startswith('hang') for f in self.failures):
            self.fail('the client exited with %d%s' % (self.rc, ' (a crash: signal %d)' % -self.rc
                                                       if self.rc < 0 else ''))
        if final is None:
            self.fail('the client wrote no final account')
        else:
            for text in final['failure_texts']:
                self.fail('client: ' + text)
            if final['failures'] > len(final['failure_texts']):
                self.fail('client: %d more check failures' % (final['failures'] - len(final['failure_texts'])))

        reasons = collections.Counter()
        faults = collections.Counter()
        played = collections.Counter()
        mismatched = 0
        sent_total = received_total = 0
        flowing_after_reconnect = 0
        open_at_end = (0, 0)
        handshake_failed = login_failed = 0
        for c in conns:
            n = c['n']
            f = sessions.get(n)
            reasons[c['reason']] += 1
            last = c['reason'] == -1
            if f is None:
                if not (last and c['records'] == 0 and not c['handshake']):
                    self.fail('connection %d: the front has no session %d' % (n, n))
                continue
            faults[f['fault']] += 1
            if f['played']:
                played[f['played']] += 1
            if c['sid'] and c['sid'] != f['sid']:
                self.fail('connection %d logged in as session %d' % (n, c['sid']))
            sent_total += f['records']
            received_total += c['records']
            if last:
                open_at_end = (f['records'], c['records'])
            problems = []
            if not c['handshake'] and not last:
                handshake_failed += 1
            if c['login'] in ('refused',) or (c['handshake'] and c['login'] == 'none' and not last):
                login_failed += 1
            if not last:
                if not f['played']:
                    problems.append('lost without a fault of the front (%s planned)' % f['fault'])
                else:
                    want = faultmix.EXPECTED_REASON[f['played']]
                    if c['reason'] != want:
                        problems.append('reason 0x%X, the front played %s (0x%X)' % (c['reason'], f['played'], want))
                if c['records'] != f['records']:
                    problems.append('%d records received, %d sent' % (c['records'], f['records']))
                if f['played'] == 'bad-verify' and (c['rsp_errors'] < 1 or c['last_error'] != 4040):
                    problems.append('no error 4040 for the refused verification')
                if f['played'] == 'login-refused' and c['login'] != 'refused':
                    problems.append('login %s, the front refused it' % c['login'])
                if f['played'] == 'silence' and c['warnings'] < 1:
                    problems.append('no heartbeat warning during the silence')
            elif c['records'] > f['records']:
                problems.append('%d records received, %d sent' % (c['records'], f['records']))
            if c['handshake'] != f['verified']:
                problems.append('handshake %s, front verified %s' % (c['handshake'], f['verified']))
            if (c['login'] == 'ok') != f['logged_in'] and not (last and not c['handshake']):
                problems.append('login %s, front logged in %s' % (c['login'], f['logged_in']))
            if c['login'] == 'ok' and c['subscribe_rc'] != 0:
                problems.append('subscription returned %d' % c['subscribe_rc'])
            paced = f['rounds'] - (faultmix.BURST_ROUNDS - 1 if f['fault'] == 'burst' else 0)
            if paced >= 3 and f['subscribed'] != a.instruments:
                problems.append('the front saw %d of %d instruments subscribed' % (f['subscribed'], a.instruments))
            if c['records'] > 0 and n > 1:
                flowing_after_reconnect += 1
            if problems:
                mismatched += 1
                self.fail('connection %d (%s): %s' % (n, f['fault'], '; '.join(problems)))
        if not any(c['records'] for c in conns):
            self.fail('no record arrived')
        extra = [sid for sid in sessions if sid > len(conns)]
        # Release may cut a connection before the client heard anything of it
        # that it keeps (no handshake answered, no login, no record): the
        # front then has one session more, right after the client's last.
        if (extra == [len(conns) + 1] and not any(c['reason'] == -1 for c in conns)
                and sessions[extra[0]]['records'] == 0 and not sessions[extra[0]]['logged_in']):
            extra = []
        if extra:
            self.fail('the front had %d sessions the client does not report (%s)' % (len(extra), extra[:5]))

        # UDP streams: everything the front sent from the right sender arrives,
        # repeats included; nothing from a wrong sender (the client checks).
        udp_front = collections.defaultdict(collections.Counter)
        for l in front:
            if l.get('kind') == 'udp':
                udp_front[l['key']].update({k: v for k, v in l.items() if isinstance(v, int) and k != 'key'})
        udp_client = {l['key']: l for l in client if l.get('kind') == 'udp'}
        last_key = max((c['sid'] for c in conns if c['sid']), default=0)
        udp_tot = collections.Counter()
        for key, fs in udp_front.items():
            udp_tot.update(fs)
            cs = udp_client.get(key, {'records': 0, 'distinct': 0, 'repeated': 0, 'reordered': 0})
            if key == last_key:
                ok = cs['records'] <= fs['sent']
            else:
                ok = cs['records'] == fs['sent'] and cs['distinct'] == fs['distinct']
            if not ok:
                self.fail('UDP stream of session %d: %d records (%d distinct) received, %d sent (%d distinct)'
                          % (key, cs['records'], cs['distinct'], fs['sent'], fs['distinct']))
        for key in udp_client:
            if key not in udp_front:
                self.fail('UDP records of session %d, which the front never streamed' % key)
        udp_seen = collections.Counter()
        for cs in udp_client.values():
            udp_seen.update({k: cs[k] for k in ('records', 'distinct', 'repeated', 'reordered', 'late')})
        ns = collections.Counter(l['mode'] for l in front if l.get('kind') == 'ns')

        # Memory, descriptors, threads.
        figures = self.resources()

        # -- figures --
        p = print
        p('soak: seed %d, %d s, %s client, %d instruments, %d UDP instruments'
          % (a.seed, a.seconds, 'C++' if a.client else 'Python', a.instruments,
             a.udp_instruments))
        p('  connections %d (reconnects survived %d, records flowing again after %d of them)'
          % (len(conns), max(0, len(conns) - 1), flowing_after_reconnect))
        p('  faults planned: %s; %d sessions zero-compressed'
          % (', '.join('%s %d' % kv for kv in sorted(faults.items())),
             sum(1 for c in conns if sessions.get(c['n'], {}).get('compressed'))))
        p('  faults played:  %s' % ', '.join('%s %d' % kv for kv in sorted(played.items())))
        p('  disconnect reasons: %s' % ', '.join('0x%X %s: %d' % (r, REASON_NAMES.get(r, '?'), k) if r >= 0
                                                 else '%s: %d' % (REASON_NAMES[r], k)
                                                 for r, k in sorted(reasons.items())))
        p('  handshakes failed %d, logins failed %d; connections not matching the front: %d'
          % (handshake_failed, login_failed, mismatched))
        p('  TCP records sent %d, received %d (the session open at the end, cut by Release: %d sent, %d received)%s'
          % (sent_total, received_total, open_at_end[0], open_at_end[1],
             ', members checked %d' % final['checked_members'] if final else ''))
        p('  name server: %s' % ', '.join('%s %d' % kv for kv in sorted(ns.items())))
        p('  UDP: sent %d (distinct %d, lost %d, repeated %d, reordered %d, wrong sender %d, heartbeats %d); '
          'received %d (distinct %d, repeated %d, reordered %d, after the TCP loss %d)'
          % (udp_tot['sent'], udp_tot['distinct'], udp_tot['lost'], udp_tot['repeated'], udp_tot['reordered'],
             udp_tot['wrong'], udp_tot['heartbeats'], udp_seen['records'], udp_seen['distinct'],
             udp_seen['repeated'], udp_seen['reordered'], udp_seen['late']))
        stores = [c['store_max'] for c in conns]
        if a.client:
            p('  store: at most %d records in a connection (of %d instruments, %d UDP); empty at every login and '
              'loss' % (max(stores, default=0), a.instruments, a.udp_instruments))
        for line in figures:
            p('  ' + line)
        if final:
            p('  Release took %.3f s' % final['release_seconds'])
        if self.failures:
            p('soak: FAILED (%d)' % len(self.failures))
            for text in self.failures[:30]:
                p('  - ' + text)
            return 1
        p('soak: passed')
        return 0

    def resources(self):
        a = self.args
        bound = RSS_BOUND_SANITIZED_KIB if a.sanitized else RSS_BOUND_KIB
        lines, failures = resource_account(self.samples, a.seconds, bound)
        self.failures += failures
        return lines


def resource_account(samples, seconds, rss_bound):
    """The figures and the failures of a client's samples (t, resident KiB,
    descriptors, threads, ...) over a run of the given seconds. Memory: the
    end against a window at the first minute (a third of a shorter run).
    Descriptors and threads follow the session's phase (the TCP session, the
    UDP channel, a name-server connection, none in the waits), so a short
    window may catch one socket fewer than the end: the most over the first
    third (after Init) is held against the most over the last third, where a
    leak shows whatever the phase."""
    if not samples:
        return [], ['no sample of the client process']
    failures = []
    after_init = [s for s in samples if s[0] >= START_SECONDS] or samples
    first = after_init[0]
    base_t = min(60.0, seconds / 3.0)
    window = [s for s in samples if base_t - 10 <= s[0] <= base_t] or samples[:1]
    rss_base = max(s[1] for s in window)
    rss_end = max(s[1] for s in samples[-10:])
    head = [s for s in after_init if s[0] <= seconds / 3.0] or after_init[:1]
    tail = [s for s in samples if s[0] >= seconds * 2 / 3.0] or samples[-1:]
    base = tuple(max(s[k] for s in head) for k in (2, 3))
    end = tuple(max(s[k] for s in tail) for k in (2, 3))
    lines = ['memory (KiB resident) start %d, at %.0f s %d, end %d (growth bound %d KiB)'
             % (first[1], base_t, rss_base, rss_end, rss_bound),
             'descriptors start %d, at most %d in the first third, %d in the last; threads start %d, %d, %d'
             % (first[2], base[0], end[0], first[3], base[1], end[1])]
    if rss_end - rss_base > rss_bound:
        failures.append('resident memory grew by %d KiB after %.0f s (bound %d KiB)'
                        % (rss_end - rss_base, base_t, rss_bound))
    for what, b, e in zip(('descriptors', 'threads'), base, end):
        if e > b:
            failures.append('%s grew from %d in the first third to %d in the last' % (what, b, e))
    return lines, failures


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    who = p.add_mutually_exclusive_group(required=True)
    who.add_argument('--client', help='the C++ soak client (md_soak)')
    who.add_argument('--python-client', metavar='BINDING_DIR',
                     help='run tools/soak/md_soak.py with the module from this folder')
    p.add_argument('--seconds', type=int, default=60)
    p.add_argument('--seed', type=int, default=1)
    p.add_argument('--work-dir', required=True)
    p.add_argument('--instruments', type=int, default=1000)
    p.add_argument('--udp-instruments', type=int, default=20)
    p.add_argument('--silence', action='store_true',
                   help='also the silence fault (each one lasts the client\'s 120 s read time-out)')
    p.add_argument('--mix-records', type=int, default=6000,
                   help='a session plays its fault after 1 to this many records (default 6000)')
    p.add_argument('--faults', help='only these faults of the mix, separated by commas (to repeat one)')
    p.add_argument('--sanitized', action='store_true', help='the client is a sanitizer build')
    a = p.parse_args()
    run = Run(a)
    run.start_front()
    print('soak: seed %d (repeat with --seed %d), front 127.0.0.1:%d%s, work %s'
          % (a.seed, a.seed, run.port, ', name server 127.0.0.1:%d' % run.ns_port if run.ns_port else '',
             a.work_dir), flush=True)
    try:
        run.start_client()
        run.watch()
    finally:
        run.stop_front()
        for f in (run.front_log, getattr(run, 'client_err', None), getattr(run, 'client_out', None)):
            if f is not None:
                f.close()
    write_samples(os.path.join(a.work_dir, 'samples.csv'), run.samples)
    rc = run.check()
    if rc:
        err = open(os.path.join(a.work_dir, 'client.err')).read().splitlines()
        report = [k for k, line in enumerate(err) if 'Sanitizer' in line]
        if report:
            print('client stderr (the first sanitizer report):')
            print('\n'.join(err[report[0]:report[0] + 40]))
        elif err:
            print('client stderr (last lines):')
            print('\n'.join(err[-20:]))
    return rc


if __name__ == '__main__':
    sys.exit(main())
