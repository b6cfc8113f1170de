"""The fault mix of the test front: plans repeat with their seed, and what
the front sends follows the record model the soak clients check against."""

import socket
import time

import faultmix as fm
import frontproto as fp
from frontclient import Client, Front

DAY = '20270104'


def test_plans_repeat_with_their_seed_and_keep_to_the_faults_given():
    def plans(seed, faults=fm.DEFAULT_FAULTS):
        return [(p.fault, p.after, p.half) for p in (fm.plan_for(seed, sid, faults, 6000) for sid in range(1, 200))]
    assert plans(7) == plans(7)
    assert plans(7) != plans(8)
    assert {f for f, _, _ in plans(7)} == set(fm.DEFAULT_FAULTS)
    assert {f for f, _, _ in plans(7, ('cut', 'slow'))} == {'cut', 'slow'}
    assert all(1 <= after <= fm.SLOW_RECORDS for f, after, _ in plans(7, ('slow',)))
    assert {f for f, _, _ in plans(7, ('clean',))} == {'clean'}


def logged_in(front):
    c = Client(front.port)
    assert c.handshake().get('RspInfo')['ErrorID'] == 0
    rsp = c.login()
    assert rsp.get('RspInfo')['ErrorID'] == 0
    return c, rsp.get('RspUserLogin')['SessionID']


def test_records_follow_the_model():
    n = 8
    with Front('--fault-mix', '3', '--mix-faults', 'clean', '--mix-instruments', str(n), '--rate', '20',
               '--trading-day', DAY) as front:
        c, conn = logged_in(front)
        c.subscribe([fm.tcp_name(i) for i in range(n)])
        kinds = set()
        seq = 0
        while seq < 4 * n:
            pkg = c.recv()
            if pkg.tid not in (fm.TID_DEPTH, fm.TID_DEPTH_COMPACT):
                continue
            seq += 1
            if pkg.tid == fm.TID_DEPTH:
                got = pkg.get('DepthMarketData')
                i = int(got['InstrumentID'][1:])
                want = fm.expected_tcp(conn, seq, i, DAY, True, False)
                want['OldInstrumentID'], want['OldExchangeInstID'] = want.pop('reserve1'), want.pop('reserve2')
                assert got == want
                assert not fm.probe(conn, i)
                kinds.add('full')
                continue
            parts = {fid for fid, _ in pkg.fields}
            i = int(pkg.get('MarketDataUpdateTime')['InstrumentID'][1:])
            want = fm.expected_tcp(conn, seq, i, DAY, True, False)
            for name, members in fm.COMPACT_PARTS + fm.WHOLE_PARTS:
                part = pkg.get(name)
                if part is not None:
                    assert part == {m: want[m] for m in members}, name
            whole = fp.field_type('MarketDataBase').field_id in parts
            assert not (whole and fm.probe(conn, i))
            kinds.add('whole' if whole else 'compact')
        assert kinds == {'full', 'whole', 'compact'}
        c.close()


def test_udp_stream_and_wrong_sender():
    with Front('--fault-mix', '5', '--mix-faults', 'clean', '--mix-instruments', '2', '--udp-instruments', '3',
               '--trading-day', DAY) as front:
        c, conn = logged_in(front)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(('127.0.0.1', 0))
        # Repeated until answered, as a client does: the front may take the
        # first one before it has finished the TCP login.
        udp.settimeout(0.2)
        for _ in range(20):
            udp.sendto(fm.UDP_LOGIN + b'%d~' % conn, ('127.0.0.1', front.port))
            try:
                answer, sender = udp.recvfrom(2048)
                break
            except socket.timeout:
                pass
        udp.settimeout(2.0)
        assert (answer, sender) == (fm.UDP_LOGIN_RSP + b'%d~' % conn, ('127.0.0.1', front.port))
        records = wrong = 0
        deadline = time.monotonic() + 3
        while (records < 100 or not wrong) and time.monotonic() < deadline:
            data, sender = udp.recvfrom(2048)
            if len(data) == 2 or data.startswith(fm.UDP_LOGIN_RSP):
                continue                      # a heartbeat, the answer to a repeated login
            fields = data[1:-1].split(b'^')
            u, values = int(fields[0]), dict(zip(fm.UDP_ORDER, fields[1:]))
            j = int(values['InstrumentID'][1:])
            if sender != ('127.0.0.1', front.port):
                assert values['ExchangeID'] == fm.WRONG_EXCHANGE.encode()
                wrong += 1
                continue
            assert data == fm.udp_datagram(u, fm.udp_fields(conn, u, j, DAY))
            records += 1
        assert records >= 100 and wrong >= 1
        udp.close()
        c.close()


def test_name_server_names_the_front():
    with Front('--fault-mix', '2', '--name-server', '--mix-instruments', '2') as front:
        answers = set()
        for _ in range(12):
            s = socket.create_connection(('127.0.0.1', front.ns_port), timeout=2)
            s.sendall(b'9999'.ljust(11, b'\0') + b'demo'.ljust(16, b'\0') + b'0')
            s.settimeout(0.5)
            try:
                answers.add(s.recv(64))
            except socket.timeout:
                answers.add(None)              # the name server that does not answer
            s.close()
        record = socket.inet_aton('127.0.0.1') + front.port.to_bytes(2, 'little')
        assert b'\x01\x01' + record in answers
        assert answers <= {b'\x01\x01' + record, b'\x01\x02' + record + record[:3], b'\x01\x01' + record[:3], None}
