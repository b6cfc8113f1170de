"""A scripted client of the test front: starts the front as a process and
speaks to it on loopback with the codec and the front's public key. Its RSA
steps go through the cryptography package (OpenSSL), not through the codec's
own integer RSA, so that the two check each other."""

import os
import socket
import sys
import time

from cryptography.hazmat.primitives.asymmetric import padding, rsa

import frontproto as fp
from frontstart import START_BOUND, Child

FRONT = os.path.join(os.path.dirname(fp.__file__), 'testfront.py')
PYTHON = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable


class Front:
    """The front as a child process, stopped on exit. `log` is what it wrote
    to standard error, once stopped. It has `bound` seconds to start; when it
    does not, the error raised shows what it printed."""

    def __init__(self, *args, bound=START_BOUND):
        self.child = Child([PYTHON, FRONT, '--port', '0'] + list(args), 'listening 127.0.0.1:', bound)
        self.proc = self.child.proc
        self.ns_port = None
        for line in self.child.lines:
            if line.startswith('name server 127.0.0.1:'):      # --fault-mix with --name-server
                self.ns_port = int(line.split(':')[1])
        self.port = int(self.child.line.split(':')[1])

    def stop(self):
        self.child.stop()
        self.log = self.child.log

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Client:
    def __init__(self, port, compress=False):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=3)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = fp.TransportReader()
        self.pending = []
        self.controls = []
        self.compress = compress
        pub = fp.load_public_key()
        self.public = rsa.RSAPublicNumbers(pub.e, pub.n).public_key()
        self.session_key = None

    def close(self):
        self.sock.close()

    def send(self, pkg):
        self.sock.sendall(pkg.wire(self.compress))

    def transport(self, timeout=3.0):
        """The next transport package; None when the front closed."""
        deadline = time.monotonic() + timeout
        while not self.pending:
            self.pending += self.reader.feed()
            if self.pending:
                break
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError('no package from the front')
            self.sock.settimeout(left)
            data = self.sock.recv(65536)
            if not data:
                return None
            self.pending += self.reader.feed(data)
        return self.pending.pop(0)

    def recv(self, timeout=3.0):
        """The next FTDC package, skipping control packages; None when the
        front closed."""
        while True:
            t = self.transport(timeout)
            if t is None:
                return None
            if t.ptype == fp.TYPE_CONTROL:
                self.controls.append(t)
                continue
            return fp.ftdc_from_transport(t)

    def handshake(self):
        self.send(fp.FtdcPackage(0x3025).add('ReqApiHandshake', CryptoKeyVersion='XGV_03330728_L0'))
        rsp = self.recv()
        assert rsp.tid == 0x3026
        if rsp.get('RspInfo')['ErrorID'] != 0:
            return rsp
        hs = rsp.get('RspApiHandshake', raw_text=True)
        # Public-key decryption of a private-key encryption with PKCS#1 v1.5.
        self.session_key = self.public.recover_data_from_signature(
            hs['FrontHandshakeData'][:hs['FrontHandshakeDataLen']], padding.PKCS1v15(), None)
        data = self.public.encrypt(self.session_key, padding.PKCS1v15())
        self.send(fp.FtdcPackage(0x3027).add('ReqVerifyApiKey', ApiHandshakeDataLen=len(data),
                                             ApiHandshakeData=data))
        rsp = self.recv()
        assert rsp.tid == 0x3028
        return rsp

    def login(self, broker='9999', user='demo', password='demo123', request_id=1):
        member = password.encode() + bytes(41 - len(password))
        pkg = fp.FtdcPackage(0x3000, request_id=request_id)
        pkg.add('ReqUserLogin', BrokerID=broker, UserID=user,
                Password=fp.encrypt_password(member[:40], self.session_key) + member[40:])
        for series, seqno in ((1, 0), (4, 0)):
            pkg.add('Dissemination', SequenceSeries=series, SequenceNo=seqno)
        self.send(pkg)
        return self.recv()

    def subscribe(self, ids, tid=0x4401):
        pkg = fp.FtdcPackage(tid)
        for i in ids:
            pkg.add('SpecificInstrument', InstrumentID=i)
        self.send(pkg)
