import pytest

import frontproto as fp

H = bytes.fromhex


def test_control_packages():
    assert fp.heartbeat() == H('00 02 00 00 05 00')
    assert fp.write_timeout(39) == H('00 06 00 00 07 04 00 00 00 27')
    hb, wt = fp.TransportReader().feed(fp.heartbeat() + fp.write_timeout(39))
    assert hb.is_heartbeat and hb.write_timeout is None
    assert wt.write_timeout == 39 and not wt.is_heartbeat


@pytest.mark.parametrize('plain, packed', [
    ('41 00 00 00 42 E5', '41 E3 42 E0 E5'),
    ('00' * 20, 'EF E5'),
    ('00' * 15, 'EF'),
    ('00', 'E1'),
    ('', ''),
])
def test_zero_compression(plain, packed):
    assert fp.zero_compress(H(plain)) == H(packed)
    assert fp.zero_decompress(H(packed)) == H(plain)


def test_zero_expansion_edges():
    assert fp.zero_decompress(H('E0 41')) == H('41')
    assert fp.zero_decompress(H('41 E0')) == H('41')       # escape at the end: nothing
    assert fp.zero_decompress(H('E5'), capacity=3) == b''  # run beyond the capacity stops
    # Sent compressed only when shorter.
    assert fp.pack_compress(H('01 02 03'), compress=True) == H('01 00 01 02 03')
    assert fp.pack_compress(H('41 00 00 00 42 E5'), compress=True) == H('01 03 41 E3 42 E0 E5')


def test_transport_reader_splits_joins_and_refuses():
    pkg = fp.pack_transport(2, b'abc')
    r = fp.TransportReader()
    assert r.feed(pkg[:5]) == [] and r.pending == 5
    (got,) = r.feed(pkg[5:])
    assert (got.ptype, got.body) == (2, b'abc')
    assert [p.body for p in r.feed(pkg + pkg)] == [b'abc', b'abc']
    assert fp.unpack_transport(H('02 00 10 00') + bytes(4096))[1] == 4100
    ext127 = H('00 7F 00 00 07 7D') + bytes(125)
    assert fp.unpack_transport(ext127)[1] == 131
    for bad in ('02 00 10 01', '00 01 00 00', '00 80 00 00'):
        r = fp.TransportReader()
        assert [p.body for p in r.feed(pkg + H(bad))] == [b'abc']   # what came before it
        with pytest.raises(fp.ProtocolError):
            r.feed()


def test_field_bodies_and_ftdc_header():
    assert fp.encode_body('Dissemination', {'SequenceSeries': 1, 'SequenceNo': 5}) == H('00 01 00 00 00 05')
    assert fp.encode_body('QueryFreq', {'QueryFreq': -1}) == H('FF FF FF FF')
    body = fp.encode_body('MarketDataAveragePrice', {'AveragePrice': 1.5})
    assert body == H('3F F8 00 00 00 00 00 00')
    # A short body leaves the members it does not hold zero.
    assert fp.decode_body('RspInfo', H('00 00 00 07')) == {'ErrorID': 7, 'ErrorMsg': ''}
    with pytest.raises(ValueError):
        fp.encode_body('MarketDataExchange', {'ExchangeID': 'X' * 10})

    pkg = fp.FtdcPackage(0x3025, request_id=9).add('ReqApiHandshake', CryptoKeyVersion='v1')
    raw = pkg.to_bytes()
    assert raw[:20] == H('10 4C 0000 00003025 00000000 0001 0023 00000009')
    back = fp.FtdcPackage.from_bytes(raw)
    assert (back.tid, back.chain, back.request_id, back.field_count) == (0x3025, 'L', 9, 1)
    assert back.get('ReqApiHandshake')['CryptoKeyVersion'] == 'v1'
    for cut in (raw[:-1], raw + b'\0'):
        with pytest.raises(fp.ProtocolError):
            fp.FtdcPackage.from_bytes(cut)
    # Through both layers, compressed.
    (t,) = fp.TransportReader().feed(pkg.wire(compress=True))
    assert t.body[:2] == H('01 03')
    assert fp.ftdc_from_transport(t).to_bytes() == raw


def test_rsa_and_password_cipher():
    key = fp.load_private_key()
    pub = fp.load_public_key()
    assert (pub.n, pub.e, pub.size) == (key.n, 65537, 128)
    secret = bytes(range(32))
    assert pub.decrypt(key.encrypt_private(secret)) == secret
    assert key.decrypt_private(pub.encrypt(secret)) == secret
    with pytest.raises(ValueError):      # type-2 block read as type 1
        pub.decrypt(pub.encrypt(secret))
    member = b'abcdefghijklmnopqrst' + bytes(20)
    enc = fp.encrypt_password(member, secret)
    assert enc[16:] == member[16:] and enc[:16] != member[:16]
    assert fp.decrypt_password(enc, secret) == b'abcdefghijklmnopqrst'
