"""The example market-data client: its command line and error paths, its run
against a stand-in module, and (when the built module is given in
PELKO_BINDING_DIR) a real run against the loopback test front."""

import os
import select
import signal
import socket
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
CLIENT = os.path.join(ROOT, 'examples', 'mdclient.py')
FAKE = os.path.join(HERE, 'fakemd')
PYTHON = '/usr/bin/python3'
BINDING = os.environ.get('PELKO_BINDING_DIR')

sys.path.insert(0, os.path.join(ROOT, 'examples'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'testfront'))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'testfront'))
import mdclient  # noqa: E402
from frontstart import START_BOUND  # noqa: E402


def run_client(tmp_path, *args, module_dir=FAKE, env=None, password='demo123', timeout=30):
    e = dict(os.environ, PYTHONPATH=module_dir, PYTHONDONTWRITEBYTECODE='1')
    e.pop('PELKO_MD_PASSWORD', None)
    if password is not None:
        e['PELKO_MD_PASSWORD'] = password
    e.update(env or {})
    args = list(args)
    if '--flow-dir' not in args:
        args += ['--flow-dir', str(tmp_path / 'flow')]
    return subprocess.run([PYTHON, CLIENT] + args, env=e, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


def assert_one_error(proc, status, *words):
    assert proc.returncode == status, (proc.stdout, proc.stderr)
    assert 'Traceback' not in proc.stdout + proc.stderr
    errors = [l for l in proc.stderr.splitlines() if l.startswith('mdclient:')]
    assert len(errors) == 1, proc.stderr
    for w in words:
        assert w in errors[0]


def test_help_names_every_option(tmp_path):
    proc = run_client(tmp_path, '--help')
    assert proc.returncode == 0
    for opt in ('--front', '--instruments', '--broker', '--user', '--password-env',
                '--ask-password', '--flow-dir', '--seconds', '--ticks', '--connect-timeout'):
        assert opt in proc.stdout


@pytest.mark.parametrize('address', [
    'tcp://127.0.0.1:17001', 'tcp://front-1.example:17001', 'tcp://localhost:1',
    'tcp6://[::1]:17001', 'tcp://10.0.0.1:65535'])
def test_front_addresses_accepted(address):
    assert mdclient.parse_front(address) == address


@pytest.mark.parametrize('address,why', [
    ('127.0.0.1:17001', 'tcp://host:port'),
    ('tcp://127.0.0.1', 'tcp://host:port'),
    ('tcp:/127.0.0.1:1', 'tcp://host:port'),
    ('tcp://127.0.0.1:0', 'port'),
    ('tcp://127.0.0.1:99999', 'port'),
    ('tcp://127.0.0.1:port', 'port'),
    ('tcp://127.0.0.1:17001/x', 'nothing behind'),
    ('tcp://300.1.1.1:17001', 'IPv4'),
    ('tcp://a b:17001', 'host name'),
    ('udp://127.0.0.1:17001', 'channel'),
    ('socks5://127.0.0.1:17001/p:1080', 'channel'),
    ('tcp6://::1:17001', 'brackets'),
    ('tcp6://[zz]:17001', 'IPv6'),
])
def test_bad_front_address_one_message(tmp_path, address, why):
    proc = run_client(tmp_path, '--front', address)
    assert_one_error(proc, 2, why)
    assert not (tmp_path / 'flow').exists()


@pytest.mark.parametrize('args,why', [
    (['--instruments', ' , '], 'no instrument'),
    (['--broker', 'b' * 11], '--broker'),
    (['--ticks', '-1'], '--ticks'),
    (['--connect-timeout', '0'], '--connect-timeout'),
])
def test_bad_options_one_message(tmp_path, args, why):
    proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:1', *args)
    assert_one_error(proc, 2, why)


def test_no_password_without_terminal(tmp_path):
    proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:1', password=None)
    assert_one_error(proc, 2, 'PELKO_MD_PASSWORD')
    proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:1', '--password-env', 'MY_PW',
                      env={'MY_PW': 'x' * 41})
    assert_one_error(proc, 2, '40 bytes')


def test_stand_in_run_ticks_logout_release(tmp_path):
    log = tmp_path / 'calls'
    proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:17001', '--instruments', 'cu2702,ag2706',
                      '--ticks', '6', '--seconds', '20', env={'FAKE_MD_LOG': str(log)},
                      password='s3cret-pw')
    assert proc.returncode == 0, proc.stderr
    ticks = [l for l in proc.stdout.splitlines() if ' last ' in l]
    assert len(ticks) == 6
    assert '6 records in' in proc.stdout
    assert ticks[0].split()[:5] == ['cu2702', 'last', '100', 'vol', '0']
    assert 'bid - x 0' in ticks[0]                     # an unset price shows as '-'
    assert 'reconnects' in proc.stdout and 'cu2702' in proc.stdout.split('records in')[1]
    calls = log.read_text().splitlines()
    assert calls[0] == 'create %s/' % (tmp_path / 'flow')
    assert calls[1:4] == ['front tcp://127.0.0.1:17001', 'init', 'login 9999 demo 9']
    assert calls[4] == 'subscribe cu2702,ag2706'
    assert calls[-2:] == ['logout 9999 demo', 'release']
    assert 's3cret-pw' not in proc.stdout + proc.stderr
    assert oct((tmp_path / 'flow').stat().st_mode & 0o777) == '0o700'


@pytest.mark.parametrize('scenario,status,words', [
    ('unreachable', 1, ['cannot reach', 'tcp://127.0.0.1:17001', '0.5 s']),
    ('refuse', 1, ['login refused', 'wrong password', 'error 3']),
    ('no-api', 1, ['could not be created']),
    # the front's refusals name no instrument: those asked for are named
    ('refuse-unnamed', 1, ['no instrument could be subscribed (ag2706,cu2702)']),
])
def test_stand_in_failures(tmp_path, scenario, status, words):
    log = tmp_path / 'calls'
    proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:17001', '--connect-timeout', '0.5',
                      '--instruments', 'cu2702,ag2706',
                      env={'FAKE_MD': scenario, 'FAKE_MD_LOG': str(log)})
    assert_one_error(proc, status, *words)
    if scenario != 'no-api':
        assert log.read_text().splitlines()[-1] == 'release'
    if scenario == 'refuse-unnamed':
        assert ('mdclient: subscription refused for cu2702,ag2706: instrument not found (error 16)'
                in proc.stdout.splitlines())


def interrupt_client(tmp_path, signum, scenario, after, *args):
    """Runs the client on the stand-in module playing `scenario`, sends it
    signum once the call `after` is logged; gives the finished process and
    the calls logged."""
    log = tmp_path / 'calls'
    env = dict(os.environ, PYTHONPATH=FAKE, PYTHONDONTWRITEBYTECODE='1', PELKO_MD_PASSWORD='x',
               FAKE_MD=scenario, FAKE_MD_LOG=str(log))
    proc = subprocess.Popen([PYTHON, CLIENT, '--front', 'tcp://127.0.0.1:17001',
                             '--flow-dir', str(tmp_path / 'flow')] + list(args), env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    deadline = time.monotonic() + START_BOUND
    while not (log.exists() and after in log.read_text()):
        ended = proc.poll() is not None
        if ended or time.monotonic() > deadline:
            if not ended:
                proc.kill()
            out, err = proc.communicate(timeout=20)
            raise AssertionError('the client %s before the call %r; calls %r\nstdout: %s\nstderr: %s'
                                 % ('ended (status %d)' % proc.returncode if ended
                                    else 'ran %g s' % START_BOUND, after,
                                    log.read_text() if log.exists() else '', out, err))
        time.sleep(0.05)
    time.sleep(0.2)
    proc.send_signal(signum)
    out, err = proc.communicate(timeout=20)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err), log.read_text()


@pytest.mark.parametrize('signum', [signal.SIGINT, signal.SIGTERM])
def test_ctrl_c_logs_out_and_releases(tmp_path, signum):
    proc, calls = interrupt_client(tmp_path, signum, 'ok', 'subscribe', '--quiet')
    assert proc.returncode == 0, proc.stderr
    out, err = proc.stdout, proc.stderr
    assert 'interrupted' in out and 'records in' in out and 'Traceback' not in out + err
    assert calls.splitlines()[-2:] == ['logout 9999 demo', 'release']


@pytest.mark.parametrize('signum', [signal.SIGINT, signal.SIGTERM])
def test_ctrl_c_while_connecting_fails(tmp_path, signum):
    proc, calls = interrupt_client(tmp_path, signum, 'unreachable', 'init')
    assert_one_error(proc, 1, 'interrupted while connecting', 'tcp://127.0.0.1:17001',
                     'no front answered')
    assert 'records in' not in proc.stdout
    assert calls.splitlines()[-1] == 'release'


def test_ctrl_c_while_the_module_loads(tmp_path):
    proc, calls = interrupt_client(tmp_path, signal.SIGINT, 'slow-import', 'import')
    assert proc.returncode == 130, (proc.stdout, proc.stderr)
    assert proc.stderr == 'mdclient: interrupted\n'
    assert calls.splitlines() == ['import']


def test_ctrl_c_at_the_password_prompt_ends_quietly(tmp_path):
    import pty
    env = dict(os.environ, PYTHONPATH=FAKE, PYTHONDONTWRITEBYTECODE='1')
    env.pop('PELKO_MD_PASSWORD', None)
    pid, fd = pty.fork()
    if pid == 0:                                   # the client, on the terminal
        try:
            os.execve(PYTHON, [PYTHON, CLIENT, '--front', 'tcp://127.0.0.1:17001',
                               '--flow-dir', str(tmp_path / 'flow')], env)
        finally:
            os._exit(127)
    out = b''
    try:
        out = read_terminal(fd, out, b'password for 9999/demo: ')
        os.write(fd, b'\x03')                      # Ctrl-C, as typed
        out = read_terminal(fd, out, None)
    finally:
        os.close(fd)
        _, status = os.waitpid(pid, 0)
    text = out.decode(errors='replace')
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 130, (status, text)
    assert text.rstrip().endswith('mdclient: interrupted'), text
    assert 'usage' not in text and 'Traceback' not in text


def read_terminal(fd, out, until, timeout=START_BOUND):
    """Reads what the terminal shows until `until` appears (None: until the
    other side closes) or the time-out."""
    deadline = time.monotonic() + timeout
    while until is None or until not in out:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError('terminal output so far: %r' % out)
        if select.select([fd], [], [], left)[0]:
            try:
                chunk = os.read(fd, 1024)
            except OSError:                        # closed: the client ended
                chunk = b''
            if not chunk:
                if until is None:
                    return out
                raise AssertionError('terminal closed; output: %r' % out)
            out += chunk
    return out


def test_missing_module_one_message(tmp_path):
    proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:17001', module_dir=str(tmp_path))
    assert_one_error(proc, 1, 'pelkomduserapi')


# -- against the test front, with the built module ---------------------------

def real_api_available():
    if not BINDING:
        return False
    probe = subprocess.run(
        [PYTHON, '-c', 'import pelkomduserapi as m, sys; '
                       'sys.exit(0 if m.CPelkoFtdcMdApi.GetApiVersion() else 1)'],
        env=dict(os.environ, PYTHONPATH=BINDING), capture_output=True, timeout=30)
    return probe.returncode == 0


needs_api = pytest.mark.skipif(not real_api_available(),
                               reason='the module with the library is not built')


@needs_api
def test_real_front_ticks_and_summary(tmp_path):
    from frontclient import Front
    with Front('--rate', '20', '--records', 'mixed') as front:
        proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:%d' % front.port,
                          '--ticks', '12', '--seconds', '30', module_dir=BINDING)
    assert proc.returncode == 0, (proc.stdout, proc.stderr)
    ticks = [l.split() for l in proc.stdout.splitlines() if ' last ' in l]
    assert len(ticks) == 12
    assert {t[0] for t in ticks} == {'cu2702', 'al2702', 'au2706', 'ag2706'}
    assert '12 records in' in proc.stdout
    assert 'logged out' in proc.stdout
    assert 'logged in' in front.log and 'logged out' in front.log
    assert 'demo123' not in proc.stdout + proc.stderr + front.log


@needs_api
def test_real_front_refused_login_and_unknown_instruments(tmp_path):
    from frontclient import Front
    with Front() as front:
        address = 'tcp://127.0.0.1:%d' % front.port
        proc = run_client(tmp_path, '--front', address, module_dir=BINDING, password='wrong')
        assert_one_error(proc, 1, 'login refused')
        proc = run_client(tmp_path, '--front', address, '--instruments', 'nosuch,other',
                          module_dir=BINDING)
        assert_one_error(proc, 1, 'no instrument could be subscribed (nosuch,other)')
        assert 'subscription refused for other: instrument not found' in proc.stdout
        assert 'logged out' in proc.stdout


@needs_api
def test_real_front_non_ascii_instruments(tmp_path):
    from frontclient import Front
    with Front('--rate', '20', '--instruments', '铜2702:75000,al2702:20000') as front:
        address = 'tcp://127.0.0.1:%d' % front.port
        proc = run_client(tmp_path, '--front', address, '--instruments', '铜2702,铝9999',
                          '--ticks', '6', '--seconds', '30', module_dir=BINDING)
        assert proc.returncode == 0, (proc.stdout, proc.stderr)
        ticks = [l.split() for l in proc.stdout.splitlines() if ' last ' in l]
        assert [t[0] for t in ticks] == ['铜2702'] * 6
        assert 'subscription refused for 铝9999: instrument not found (error 16)' in proc.stdout
        assert '6 records in' in proc.stdout
        proc = run_client(tmp_path, '--front', address, '--instruments', '铝9999,锌9999',
                          module_dir=BINDING)
        assert_one_error(proc, 1, 'no instrument could be subscribed (铝9999,锌9999)')
        for name in ('铝9999', '锌9999'):
            assert 'subscription refused for %s: instrument not found' % name in proc.stdout
        assert 'records in' not in proc.stdout


@needs_api
def test_real_front_unreachable(tmp_path):
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()                                      # nothing listens there now
    proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:%d' % port, '--connect-timeout', '1.5',
                      module_dir=BINDING)
    assert_one_error(proc, 1, 'cannot reach', '1.5 s')


@needs_api
def test_real_front_reconnect_counted(tmp_path):
    from frontclient import Front
    with Front('--rate', '20', '--fault', 'drop-after-login', '--fault-sessions', '1') as front:
        proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:%d' % front.port, '--quiet',
                          '--ticks', '8', '--seconds', '30', module_dir=BINDING)
    assert proc.returncode == 0, (proc.stdout, proc.stderr)
    assert 'front disconnected' in proc.stdout
    assert '8 records in' in proc.stdout and ', 1 reconnect\n' in proc.stdout


@needs_api
def test_real_front_refused_handshake(tmp_path):
    from frontclient import Front
    with Front('--fault', 'refuse-handshake') as front:
        proc = run_client(tmp_path, '--front', 'tcp://127.0.0.1:%d' % front.port,
                          '--connect-timeout', '3', module_dir=BINDING)
    assert_one_error(proc, 1, 'refused the connection', 'API version not supported')
