"""Writes the seed corpora of the fuzz targets: small package windows built
from the catalogue tables for the field-set target, plain and compressed
bytes for the compression target, and what a front sends for the receive
path target. Run from the repository root:

    /usr/bin/python3 tests/fuzz/make_corpus.py

The seeds are committed; rerun this only to change them."""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tools'))
import ftdcatalogue  # noqa: E402

CORPUS = os.path.join(ROOT, 'tests', 'fuzz', 'corpus')
OUT = os.path.join(CORPUS, 'fieldset_fuzz')


def body(ft, seed):
    """A body of the type with plausible values: short texts padded with NULs,
    small numbers, one double left unset (the largest finite double)."""
    out = b''
    for i, m in enumerate(ft.members):
        v = seed * 31 + i
        if m.kind == 'array':
            text = ('%s%d' % (m.name[:4], v)).encode()[:m.width - 1]
            out += text + b'\0' * (m.width - len(text))
        elif m.kind == 'char':
            out += bytes([0x30 + v % 10])
        elif m.kind == 'short':
            out += struct.pack('>h', v % 100)
        elif m.kind == 'int':
            out += struct.pack('>i', v * 7 - 50)
        else:
            out += struct.pack('>d', 1.7976931348623157e308 if i % 9 == 4 else v * 0.25)
    assert len(out) == ft.stream_size
    return out


def field(ft, data, length=None):
    return struct.pack('>HH', ft.field_id, len(data) if length is None else length) + data


def main():
    cat = ftdcatalogue.load(os.path.join(ROOT, 'source', 'ftd'))
    t = {ft.name: ft for ft in cat.field_types}
    depth = t['CFTDDepthMarketDataField']
    dis = t['CFTDDisseminationField']
    rsp = t['CFTDRspInfoField']
    login = t['CFTDRspUserLoginField']
    sysinfo = t['CFTDUserSystemInfoField']
    seeds = {
        'depth-two': field(depth, body(depth, 1)) + field(depth, body(depth, 2)),
        'login-answer': field(rsp, body(rsp, 0)) + field(login, body(login, 3))
                        + field(dis, body(dis, 1)) + field(dis, body(dis, 4)),
        # A zero-length field, a depth body cut inside a member, a body longer
        # than its type's, the shared id 0x4022, and three trailing bytes.
        'mixed-lengths': field(dis, b'') + field(depth, body(depth, 5)[:101])
                         + field(dis, body(dis, 2) + b'\x77' * 10)
                         + field(sysinfo, body(sysinfo, 6)) + b'\x10\x01\x00',
        # A field announcing more than the window holds hides the one behind it.
        'overlong': field(rsp, body(rsp, 1)) + field(dis, body(dis, 3), length=400)
                    + field(dis, body(dis, 4)),
        'empty': b'',
    }
    write(OUT, seeds)

    # Compression target: two capacity bytes, then the bytes.
    depth_package = ftdc_header(0xF101, len(field(depth, body(depth, 1)))) + field(depth, body(depth, 1))
    write(os.path.join(CORPUS, 'compress_fuzz'), {
        'depth-package': b'\x07\x40' + depth_package,
        'examples': b'\x01\x01' + bytes([0x41, 0, 0, 0, 0x42, 0xE5]) + bytes(20) + bytes([0xE0]),
        'code-bytes': b'\x00\x02' + bytes(range(0xDE, 0xF2)) * 3,
        'escape-at-end': b'\x03\x00' + bytes([0x41, 0xE5, 0xEF, 0xE0]),
    })

    # Receive path target: a split seed byte, then the bytes from the peer.
    def front(ftdc, method=3):
        data = zero_compress(ftdc) if method == 3 else ftdc
        return xmp(2, bytes([1, method]) + data)
    heartbeat = xmp(0, b'', b'\x05\x00')
    write_timeout = xmp(0, b'', b'\x07\x04' + struct.pack('>I', 10))
    login = field(rsp, body(rsp, 0)) + field(login, body(login, 3))
    write(os.path.join(CORPUS, 'receive_fuzz'), {
        'depth-compressed': b'\x01' + front(depth_package),
        'depth-plain-split': b'\x09' + front(depth_package, 0) + heartbeat,
        'series-in-sequence': b'\x02' + b''.join(
            front(ftdc_header(0x3001, len(login), series=1, seq=n) + login) for n in (1, 2, 2, 4, 3)),
        'control': b'\x03' + heartbeat + write_timeout + xmp(0, b'', b'\x09\x7d' + bytes(4)),
        'bad-length': b'\x04' + front(ftdc_header(0x3001, 11) + bytes(10), 0),
        'bad-extension': b'\x05' + bytes([2, 1, 0, 0, 5]),
    })

    # Dispatch target: two bytes picking the id (its place among the ids with
    # records in source/userapi/tables/incoming.txt; 196 is 0x8003, 310
    # 0xF003, 334 0xF101, 399 the error response 0x1), the chain flag, the
    # content.
    trade = t['CFTDTradeField']
    inorder = t['CFTDInputOrderField']
    write(os.path.join(CORPUS, 'dispatch_fuzz'), {
        'three-records': struct.pack('>H', 196) + b'L' + field(rsp, body(rsp, 1))
                         + b''.join(field(trade, body(trade, n)) for n in (1, 2, 3)),
        'cut-record': struct.pack('>H', 196) + b'C' + field(trade, body(trade, 4)[:57])
                      + field(trade, body(trade, 5), length=900),
        'error-notice': struct.pack('>H', 310) + b'L' + field(inorder, body(inorder, 1)[:30])
                        + field(rsp, body(rsp, 3)),
        'depth': struct.pack('>H', 334) + b'L' + field(depth, body(depth, 6))
                 + field(depth, body(depth, 7)[:200]),
        'error-only': struct.pack('>H', 399) + b'L' + field(rsp, body(rsp, 2)),
    })

def zero_compress(data):
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        if c == 0:
            n = 1
            while n < 15 and i + n < len(data) and data[i + n] == 0:
                n += 1
            out.append(0xE0 + n)
            i += n
        else:
            if 0xE0 <= c <= 0xEF:
                out.append(0xE0)
            out.append(c)
            i += 1
    return bytes(out)


def xmp(kind, payload, ext=b''):
    return struct.pack('>BBH', kind, len(ext), len(payload)) + ext + payload


def ftdc_header(tid, content_length, series=0, seq=0, request_id=0):
    return struct.pack('>BcHIIHHI', 16, b'L', series, tid, seq, 1, content_length, request_id)


def write(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
