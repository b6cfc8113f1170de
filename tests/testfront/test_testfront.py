import struct

import pytest

import frontproto as fp
from frontclient import Client, Front


def logged_in(front, **kw):
    c = Client(front.port, **kw)
    assert c.handshake().get('RspInfo')['ErrorID'] == 0
    rsp = c.login()
    assert rsp.tid == 0x3001 and rsp.get('RspInfo')['ErrorID'] == 0
    return c


def test_handshake_login_subscribe_and_one_record():
    with Front('--count', '1', '--rate', '50', '--records', 'full',
               '--trading-day', '20261215', '--heartbeat-timeout', '7') as front:
        c = Client(front.port)
        first = c.transport()
        assert first.write_timeout == 2          # (7 - 1) / 3
        verify = c.handshake()
        assert verify.get('RspInfo')['ErrorID'] == 0 and verify.version == 16
        assert len(c.session_key) == 32

        rsp = c.login(request_id=7)
        assert (rsp.tid, rsp.request_id, rsp.series, rsp.chain) == (0x3001, 7, 0, 'L')
        assert rsp.get('RspInfo')['ErrorID'] == 0
        login = rsp.get('RspUserLogin')
        assert (login['TradingDay'], login['BrokerID'], login['UserID']) == ('20261215', '9999', 'demo')

        c.subscribe(['cu2702', 'nosuch'])
        ok = c.recv()
        assert (ok.tid, ok.chain, ok.get('RspInfo')['ErrorID']) == (0x4402, 'C', 0)
        assert [r['InstrumentID'] for r in ok.get_all('SpecificInstrument')] == ['cu2702']
        bad = c.recv()
        assert (bad.tid, bad.chain, bad.get('RspInfo')['ErrorID']) == (0x4402, 'L', 16)

        md = c.recv()
        assert md.tid == 0xF101
        rec = md.get('DepthMarketData')
        assert (rec['InstrumentID'], rec['ExchangeID'], rec['TradingDay']) == ('cu2702', 'PKFE', '20261215')
        assert rec['BidPrice1'] < rec['LastPrice'] < rec['AskPrice1']
        assert rec['LowerLimitPrice'] <= rec['LastPrice'] <= rec['UpperLimitPrice']

        # Logout travels on the dialog series and is answered there, numbered.
        logout = fp.FtdcPackage(0x3002, series=1, seqno=1, request_id=8)
        c.send(logout.add('UserLogout', BrokerID='9999', UserID='demo'))
        rsp = c.recv()
        assert (rsp.tid, rsp.series, rsp.seqno, rsp.request_id) == (0x3003, 1, 1, 8)
        assert rsp.get('UserLogout')['UserID'] == 'demo'
        c.close()
    assert 'demo123' not in front.log


def test_compact_records_compressed_both_ways():
    with Front('--count', '2', '--rate', '0', '--records', 'compact', '--compress') as front:
        c = logged_in(front, compress=True)
        c.subscribe(['au2706'])
        assert c.recv().tid == 0x4402
        first, second = c.recv(), c.recv()
        assert first.tid == second.tid == 0xF103
        assert first.get('MarketDataUpdateTime')['InstrumentID'] == 'au2706'
        ids = lambda p: {f for f, _ in p.fields}
        assert 0x2431 in ids(first) and 0x2431 not in ids(second)   # static parts once
        assert {0x2433, 0x2434, 0x2481} <= ids(second)
        c.close()


def test_heartbeat_at_the_asked_interval():
    with Front() as front:
        c = Client(front.port)
        assert c.transport().write_timeout == 9          # (30 - 1) / 3
        c.sock.sendall(fp.write_timeout(1))
        assert c.transport(timeout=2.5).is_heartbeat
        c.close()


def test_refused_login_and_several_clients():
    with Front() as front:
        a, b = Client(front.port), Client(front.port)
        for c in (a, b):
            assert c.handshake().get('RspInfo')['ErrorID'] == 0
        rsp = a.login(password='wrong')
        info = rsp.get('RspInfo')
        assert info['ErrorID'] == 3 and info['ErrorMsg']
        assert rsp.get('RspUserLogin') is not None      # both fields, so the API reads it
        assert b.login().get('RspInfo')['ErrorID'] == 0
        a.close()
        b.close()


@pytest.mark.parametrize('fault', ['refuse-handshake', 'bad-verify', 'old-version'])
def test_handshake_faults(fault):
    with Front('--fault', fault) as front:
        c = Client(front.port)
        rsp = c.handshake()
        if fault == 'refuse-handshake':
            assert rsp.tid == 0x3026 and rsp.get('RspInfo')['ErrorID'] == 7
            assert rsp.get('RspApiHandshake') is None
        elif fault == 'bad-verify':
            assert rsp.tid == 0x3028 and rsp.get('RspInfo')['ErrorID'] != 0
        else:
            assert rsp.version == 14
        c.close()


@pytest.mark.parametrize('fault', ['drop-after-login', 'bad-transport-header', 'bad-content-length'])
def test_faults_after_login(fault):
    with Front('--fault', fault, '--fault-sessions', '1') as front:
        c = logged_in(front)
        if fault == 'drop-after-login':
            assert c.recv() is None
            again = logged_in(front)              # the second session goes on
            again.subscribe(['ag2706'])
            assert again.recv().tid == 0x4402 and again.recv().tid == 0xF101
            again.close()
        elif fault == 'bad-transport-header':
            with pytest.raises(fp.ProtocolError):
                c.recv()
        else:
            t = c.transport()
            length = struct.unpack_from('>H', t.body, 2 + 14)[0]
            assert length == len(t.body) - 2 - 20 + 1
            with pytest.raises(fp.ProtocolError):
                fp.ftdc_from_transport(t)
        c.close()


def test_silence():
    with Front('--fault', 'silence') as front:
        c = Client(front.port)
        c.send(fp.FtdcPackage(0x3025).add('ReqApiHandshake'))
        with pytest.raises(TimeoutError):
            c.transport(timeout=0.3)
        c.close()


@pytest.mark.parametrize('garbage', [
    bytes.fromhex('02 00 10 01'),                                     # body above 4096
    fp.pack_transport(2, fp.pack_compress(fp.FtdcPackage(0x3025).to_bytes() + b'x')),  # length
])
def test_malformed_input_ends_only_that_session(garbage):
    with Front() as front:
        bad = Client(front.port)
        bad.sock.sendall(garbage)
        while bad.recv() is not None:          # the write time-out, then the close
            pass
        good = Client(front.port)
        assert good.handshake().get('RspInfo')['ErrorID'] == 0
        bad.close()
        good.close()
    assert 'malformed package' in front.log


def test_stamped_records_carry_the_send_clock():
    import subprocess
    import sys
    import time
    from frontclient import FRONT
    with Front('--count', '3', '--rate', '0', '--records', 'full', '--stamp') as front:
        c = logged_in(front)
        t0 = time.monotonic_ns()
        c.subscribe(['cu2702', 'ag2706'])
        assert c.recv().tid == 0x4402
        recs = [c.recv() for _ in range(6)]
        t1 = time.monotonic_ns()
        assert {p.tid for p in recs} == {0xF101}
        recs = [p.get('DepthMarketData') for p in recs]
        assert sorted(r['InstrumentID'] for r in recs) == ['ag2706'] * 3 + ['cu2702'] * 3
        stamps = [int(r['OldInstrumentID']) for r in recs]
        assert all(t0 <= s <= t1 for s in stamps) and stamps == sorted(stamps)
        assert all(r['BidPrice1'] < r['LastPrice'] < r['AskPrice1'] for r in recs)
        c.close()
    bad = subprocess.run([sys.executable, FRONT, '--port', '0', '--stamp'], capture_output=True,
                         text=True, timeout=10)
    assert bad.returncode == 2 and '--stamp needs --records full' in bad.stderr


def test_repeated_stop_signals_end_the_front_quietly():
    # SIGTERM again and again, from the first until the front has ended, so
    # that some land while it is stopping: it ends as on one, status 0.
    import signal
    import time
    with Front() as front:
        c = logged_in(front)
        front.proc.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 10
        while front.proc.poll() is None and time.monotonic() < deadline:
            front.proc.send_signal(signal.SIGTERM)
            time.sleep(0.001)
        ended = front.proc.poll() is not None
        c.close()
    assert ended, front.log
    assert front.proc.returncode == 0, front.log
    assert 'Traceback' not in front.log and 'Exception ignored' not in front.log, front.log
    assert front.log.rstrip().endswith('front stopped'), front.log


@pytest.mark.parametrize('rate, held', [
    ('50', False),      # the open session sees the stop in its loop and ends
    ('0', True),        # its client reads no more: a send holds the session
])
def test_a_stop_logs_the_count_of_every_session_still_open(rate, held):
    # Session 1 ends before the stop, session 2 is still open at it: each
    # gets one line with what the front sent it, at least what its client
    # read, before "front stopped".
    import re
    import signal
    import socket
    import time

    def records(c, n):
        got = 0
        while got < n:
            if c.recv().tid in (0xF101, 0xF103):
                got += 1
        return got

    def wait_for(front, text):
        deadline = time.monotonic() + 10
        while text not in front.child.read_log() and time.monotonic() < deadline:
            time.sleep(0.05)

    with Front('--rate', rate, '--instruments', 'cu2702,al2702') as front:
        read = {}
        ended = logged_in(front)
        ended.subscribe(['cu2702'])
        read[1] = records(ended, 5)
        ended.close()
        wait_for(front, '[1] disconnected')
        still_open = logged_in(front)
        if held:        # a small window, which the front's sends soon fill
            still_open.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        still_open.subscribe(['cu2702', 'al2702'])
        read[2] = records(still_open, 10)
        if held:
            time.sleep(1.0)
        front.proc.send_signal(signal.SIGTERM)
        try:
            front.proc.wait(20)
        finally:
            still_open.close()
    assert front.proc.returncode == 0, front.log
    log = front.log.rstrip()
    assert log.endswith('front stopped'), log[-2000:]
    for sid, got in read.items():
        counts = [int(n) for n in re.findall(r'\[%d\] sent (\d+) depth records\n' % sid, log)]
        assert len(counts) == 1 and counts[0] >= got, (sid, got, log[-2000:])


def test_listener_takes_many_clients_connecting_at_once():
    # Not one accepted: every connect completes from the listen queue alone.
    import select
    import socket
    import time

    import testfront
    listener = testfront.Front.listen(0)
    port = listener.getsockname()[1]
    clients = []
    try:
        for _ in range(128):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(('127.0.0.1', port))
            clients.append(s)
        pending = set(clients)
        deadline = time.monotonic() + 5
        while pending and time.monotonic() < deadline:
            _, ready, _ = select.select([], list(pending), [], 0.2)
            for s in ready:
                assert s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0
                s.getpeername()
                pending.discard(s)
        assert not pending, '%d of 128 connects still waiting' % len(pending)
    finally:
        for s in clients:
            s.close()
        listener.close()
