"""Writes the seed corpus of the field-set fuzz target: small package windows
built from the catalogue tables. Run from the repository root:

    /usr/bin/python3 tests/fuzz/make_corpus.py

The seeds are committed; rerun this only to change them."""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tools'))
import ftdcatalogue  # noqa: E402

OUT = os.path.join(ROOT, 'tests', 'fuzz', 'corpus', 'fieldset_fuzz')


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
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
