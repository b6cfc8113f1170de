#!/usr/bin/python3
"""A front for the engine's tests: it plays the handshake, the login (with a
dissemination notice before its answer, on request) and an authentication
challenge, and writes every FTDC package it receives as one line on standard
error, so that a test can check the bytes the engine sent.

Line of a package:
  pkg tid=0x3000 series=0 seq=0 req=7 ver=16 chain=L | <Field>{m=v,...} | ...
Text members are shown up to their NUL; the members named by --hex are shown
as the hexadecimal of all their bytes. Listens on 127.0.0.1 only and prints
"listening 127.0.0.1:<port>" once it accepts.
"""

import argparse
import os
import select
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'tools', 'testfront'))
import frontproto as fp  # noqa: E402

HEX_MEMBERS = {'Password', 'OldPassword', 'NewPassword', 'BankPassWord', 'AuthInfo',
               'ApiHandshakeData', 'OneTimePassword'}


def log(text):
    sys.stderr.write(text + '\n')
    sys.stderr.flush()


def field_type_of(fid, body):
    """The field type of an id; where several share it, the one whose body
    has the length received."""
    cat = fp.catalogue()
    candidates = [ft for ft in cat.field_types if ft.field_id == fid]
    for ft in candidates:
        if sum(m.width for m in ft.members) == len(body):
            return ft
    return candidates[0] if candidates else None


def describe(pkg):
    parts = ['pkg tid=0x%X series=%d seq=%d req=%d ver=%d chain=%s'
             % (pkg.tid, pkg.series, pkg.seqno, pkg.request_id, pkg.version, pkg.chain)]
    for fid, body in pkg.fields:
        ft = field_type_of(fid, body)
        if ft is None:
            parts.append('0x%04X{%s}' % (fid, body.hex()))
            continue
        raw = fp.decode_body(ft, body, raw_text=True)
        text = fp.decode_body(ft, body)
        members = []
        for m in ft.members:
            if m.name in HEX_MEMBERS:
                members.append('%s=%s' % (m.name, raw[m.name].hex()))
            else:
                members.append('%s=%s' % (m.name, text[m.name]))
        parts.append('%s{%s}' % (ft.name, ','.join(members)))
    return ' | '.join(parts)


class Client:
    def __init__(self, sock, args, key):
        self.sock = sock
        self.args = args
        self.key = key
        self.session_key = None
        self.reader = fp.TransportReader()

    def send(self, pkg):
        pkg.version = self.args.version
        self.sock.sendall(pkg.wire())

    def on_package(self, pkg):
        log(describe(pkg))
        a = self.args
        if pkg.tid == 0x3025:
            self.session_key = os.urandom(32)
            data = self.key.encrypt_private(self.session_key)
            rsp = fp.FtdcPackage(0x3026, request_id=pkg.request_id)
            rsp.add('RspInfo', ErrorID=0)
            rsp.add('RspApiHandshake', FrontHandshakeDataLen=len(data), FrontHandshakeData=data,
                    IsApiAuthEnabled=0)
            self.send(rsp)
        elif pkg.tid == 0x3027:
            self.send(fp.FtdcPackage(0x3028, request_id=pkg.request_id).add('RspInfo', ErrorID=0))
        elif pkg.tid == 0x3000:
            req = pkg.get('ReqUserLogin', raw_text=True) or {}
            if a.password is not None and self.session_key is not None:
                ok = fp.decrypt_password(req.get('Password', b''), self.session_key) == a.password.encode()
                log('password %s' % ('matches' if ok else 'differs'))
            if a.disseminate:
                notice = fp.FtdcPackage(0xF102)
                for item in a.disseminate.split(','):
                    series, seqno = item.split(':')
                    notice.add('Dissemination', SequenceSeries=int(series), SequenceNo=int(seqno))
                self.send(notice)
            rsp = fp.FtdcPackage(0x3001, request_id=pkg.request_id)
            rsp.add('RspInfo', ErrorID=0)
            rsp.add('RspUserLogin', TradingDay=a.trading_day, SessionID=77, FrontID=1)
            self.send(rsp)
        elif pkg.tid in (0x300A, 0x300E):
            name = 'UserPasswordUpdate' if pkg.tid == 0x300A else 'TradingAccountPasswordUpdate'
            req = pkg.get(name, raw_text=True) or {}
            if self.session_key is not None and a.password is not None:
                for member in ('OldPassword', 'NewPassword'):
                    plain = fp.decrypt_password(req.get(member, b''), self.session_key)
                    log('%s %s' % (member, 'encrypted' if plain == a.password.encode() else 'not encrypted'))
        elif pkg.tid == 0x3010:
            req = pkg.get('AuthenticationInfo', raw_text=True) or {}
            if req.get('AuthInfo', b'\0')[:1] == b'\0':
                challenge = bytes((i * 7 + 3) & 0xFF for i in range(128))
                rsp = fp.FtdcPackage(0x3011, request_id=pkg.request_id)
                rsp.add('RspInfo', ErrorID=0)
                rsp.add('AuthenticationInfo', BrokerID=req.get('BrokerID', b'').rstrip(b'\0'),
                        UserID=req.get('UserID', b'').rstrip(b'\0'), AuthInfo=challenge, IsResult=0)
                self.send(rsp)

    def run(self):
        try:
            while True:
                r, _, _ = select.select([self.sock], [], [], 30)
                if not r:
                    return
                data = self.sock.recv(65536)
                if not data:
                    return
                for tpkg in self.reader.feed(data):
                    pkg = fp.ftdc_from_transport(tpkg)
                    if pkg is not None:
                        self.on_package(pkg)
        except (OSError, fp.ProtocolError) as e:
            log('closed: %s' % e)
        finally:
            self.sock.close()
            log('disconnected')


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument('--port', type=int, default=0)
    p.add_argument('--trading-day', default='20270315')
    p.add_argument('--version', type=int, default=16)
    p.add_argument('--password', default=None, help='password the login and updates should carry')
    p.add_argument('--disseminate', default='',
                   help='SERIES:NO,... sent as one dissemination notice (0xF102) just before each login answer')
    args = p.parse_args()
    key = fp.load_private_key()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', args.port))
    listener.listen(4)
    print('listening 127.0.0.1:%d' % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        Client(sock, args, key).run()


if __name__ == '__main__':
    try:
        main()
    except KeyboardInterrupt:
        pass
