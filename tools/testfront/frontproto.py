"""Codec of the FTD wire formats, for the loopback test front and its tests.

It is written on its own, from the wire formats, and shares no code with the
library, so that a fault on the library's side is not mirrored here:

- transport framing: the 4-byte header, the extension header, heartbeats and
  the write time-out control package;
- the 2-byte compression header and zero compression;
- the 20-byte FTDC header and the field set behind it;
- field bodies, encoded and decoded from the field catalogue tables in
  source/ftd (packed, big-endian, no gaps);
- the handshake's RSA operations with PKCS#1 v1.5 padding, done with Python
  integers, and the AES-128 block of password fields.

Multi-byte integers on the wire are big-endian throughout.
"""

import importlib.util
import os
import struct

_HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(_HERE, '..', '..'))
CATALOGUE_DIR = os.path.join(ROOT, 'source', 'ftd')
KEY_FILE = os.path.join(_HERE, 'testfront_key.pem')
PUBLIC_FILE = os.path.join(_HERE, 'testfront_pub.txt')


class ProtocolError(Exception):
    """A malformed package; `reason` names what was wrong."""

    def __init__(self, reason, text):
        Exception.__init__(self, text)
        self.reason = reason


# ---------------------------------------------------------------------------
# Transport framing

TRANSPORT_HEADER_SIZE = 4
TRANSPORT_MAX_BODY = 4096
TRANSPORT_MAX_EXT = 127
XMP_TAG_HEARTBEAT = 5
XMP_TAG_WRITE_TIMEOUT = 7
TYPE_CONTROL = 0
TYPE_COMPRESS = 2


class TransportPackage:
    __slots__ = ('ptype', 'tag', 'ext_data', 'body')

    def __init__(self, ptype, tag, ext_data, body):
        self.ptype = ptype
        self.tag = tag            # 0: no extension header
        self.ext_data = ext_data
        self.body = body

    @property
    def is_heartbeat(self):
        return self.ptype == TYPE_CONTROL and self.tag == XMP_TAG_HEARTBEAT

    @property
    def write_timeout(self):
        """The interval a write time-out package asks for, else None."""
        if self.ptype == TYPE_CONTROL and self.tag == XMP_TAG_WRITE_TIMEOUT \
                and len(self.ext_data) == 4:
            return struct.unpack('>I', self.ext_data)[0]
        return None

    def __repr__(self):
        return 'TransportPackage(type=%d, tag=%d, ext=%s, body=%d bytes)' % (
            self.ptype, self.tag, self.ext_data.hex(), len(self.body))


def pack_transport(ptype, body=b'', ext=b''):
    if len(body) > TRANSPORT_MAX_BODY:
        raise ValueError('transport body of %d bytes' % len(body))
    if len(ext) == 1 or len(ext) > TRANSPORT_MAX_EXT:
        raise ValueError('extension header of %d bytes' % len(ext))
    return struct.pack('>BBH', ptype, len(ext), len(body)) + bytes(ext) + bytes(body)


def heartbeat():
    return pack_transport(TYPE_CONTROL, ext=bytes((XMP_TAG_HEARTBEAT, 0)))


def write_timeout(seconds):
    return pack_transport(TYPE_CONTROL, ext=bytes((XMP_TAG_WRITE_TIMEOUT, 4))
                          + struct.pack('>I', seconds & 0xFFFFFFFF))


def unpack_transport(buf, offset=0):
    """Reads one transport package at offset. Returns (package, bytes used),
    or (None, 0) when more bytes are needed; raises ProtocolError when the
    header is malformed."""
    if len(buf) - offset < TRANSPORT_HEADER_SIZE:
        return None, 0
    ptype, ext_len, body_len = struct.unpack_from('>BBH', buf, offset)
    if body_len > TRANSPORT_MAX_BODY:
        raise ProtocolError('transport', 'body length %d above %d' % (body_len, TRANSPORT_MAX_BODY))
    if ext_len == 1 or ext_len > TRANSPORT_MAX_EXT:
        raise ProtocolError('transport', 'extension length %d' % ext_len)
    whole = TRANSPORT_HEADER_SIZE + ext_len + body_len
    if len(buf) - offset < whole:
        return None, 0
    start = offset + TRANSPORT_HEADER_SIZE
    tag, ext_data = 0, b''
    if ext_len:
        tag = buf[start]
        data_len = buf[start + 1]
        ext_data = bytes(buf[start + 2:start + 2 + min(data_len, ext_len - 2)])
    body = bytes(buf[start + ext_len:start + ext_len + body_len])
    return TransportPackage(ptype, tag, ext_data, body), whole


class TransportReader:
    """Collects bytes from a stream and hands out whole transport packages."""

    def __init__(self):
        self._buf = bytearray()
        self._error = None

    def feed(self, data=b''):
        """The whole packages so far. A malformed header raises ProtocolError,
        after the packages in front of it have been handed out: then on the
        next call."""
        if self._error is not None:
            raise self._error
        self._buf += data
        out = []
        used = 0
        try:
            while True:
                pkg, n = unpack_transport(self._buf, used)
                if pkg is None:
                    break
                out.append(pkg)
                used += n
        except ProtocolError as e:
            self._error = e
            if not out:
                raise
        finally:
            del self._buf[:used]
        return out

    @property
    def pending(self):
        return len(self._buf)


# ---------------------------------------------------------------------------
# Compression layer

COMPRESS_NONE = 0
COMPRESS_ZERO = 3
COMPRESS_ID_FTDC = 1
EXPANSION_CAPACITY = 8192


def zero_compress(data):
    """Each run of up to 15 zero bytes becomes one byte 0xE0 + n; a byte from
    0xE0 to 0xEF is escaped by 0xE0; every other byte stands for itself."""
    out = bytearray()
    i, n = 0, len(data)
    while i < n:
        b = data[i]
        if b == 0:
            run = 1
            while run < 15 and i + run < n and data[i + run] == 0:
                run += 1
            out.append(0xE0 + run)
            i += run
            continue
        if 0xE0 <= b <= 0xEF:
            out.append(0xE0)
        out.append(b)
        i += 1
    return bytes(out)


def zero_decompress(data, capacity=EXPANSION_CAPACITY):
    """The inverse of zero_compress, stopping at the capacity: an escape at
    the very end yields nothing, and a run that would not fit ends the output."""
    out = bytearray()
    i, n = 0, len(data)
    while i < n and len(out) < capacity:
        b = data[i]
        if b == 0xE0:
            if i + 1 >= n:
                break
            out.append(data[i + 1])
            i += 2
        elif 0xE1 <= b <= 0xEF:
            run = b - 0xE0
            if len(out) + run > capacity:
                break
            out += bytes(run)
            i += 1
        else:
            out.append(b)
            i += 1
    return bytes(out)


def pack_compress(data, compress=False, layer_id=COMPRESS_ID_FTDC):
    """The compression header and the data; compressed with the zero method
    only when asked and when that makes it shorter."""
    if compress:
        packed = zero_compress(data)
        if len(packed) < len(data):
            return bytes((layer_id, COMPRESS_ZERO)) + packed
    return bytes((layer_id, COMPRESS_NONE)) + bytes(data)


def unpack_compress(body):
    """Returns (layer id, method, data expanded when the method is zero
    compression), or None for a body shorter than the header."""
    if len(body) < 2:
        return None
    layer_id, method = body[0], body[1]
    data = body[2:]
    if method == COMPRESS_ZERO:
        data = zero_decompress(data)
    return layer_id, method, data


# ---------------------------------------------------------------------------
# Field catalogue and field bodies

def _load_catalogue_module():
    path = os.path.join(ROOT, 'tools', 'ftdcatalogue.py')
    spec = importlib.util.spec_from_file_location('ftdcatalogue_for_front', path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


_catalogue = None


def catalogue():
    """The field catalogue, loaded once from the tables."""
    global _catalogue
    if _catalogue is None:
        _catalogue = _load_catalogue_module().load(CATALOGUE_DIR)
        _catalogue.by_id = {}
        for ft in _catalogue.field_types:
            _catalogue.by_id.setdefault(ft.field_id, ft)
    return _catalogue


def field_type(name):
    """A field type by any of its names: CFTD<X>Field, CPelkoFtdc<X>Field or X."""
    cat = catalogue()
    for candidate in (name, 'CFTD%sField' % name,
                      name.replace('CPelkoFtdc', 'CFTD', 1) if name.startswith('CPelkoFtdc') else None):
        if candidate and candidate in cat.by_name:
            return cat.by_name[candidate]
    raise KeyError('no field type %r' % name)


def _text_bytes(value):
    if isinstance(value, str):
        return value.encode('gb18030')
    return bytes(value)


def encode_body(ft, values):
    """The body of one field: every member in table order, packed, big-endian.
    Members not given are zero; text may be str (stored as GB18030) or bytes."""
    if isinstance(ft, str):
        ft = field_type(ft)
    known = {m.name for m in ft.members}
    unknown = set(values) - known
    if unknown:
        raise KeyError('%s has no member %s' % (ft.name, ', '.join(sorted(unknown))))
    out = bytearray()
    for m in ft.members:
        v = values.get(m.name)
        if m.kind in ('array', 'char'):
            if v is None:
                raw = b''
            elif m.kind == 'char' and isinstance(v, int):
                raw = bytes((v,))
            else:
                raw = _text_bytes(v)
            if len(raw) > m.width:
                raise ValueError('%s.%s takes %d bytes, got %d' % (ft.name, m.name, m.width, len(raw)))
            out += raw + bytes(m.width - len(raw))
        elif m.kind == 'short':
            out += struct.pack('>H', (v or 0) & 0xFFFF)
        elif m.kind == 'int':
            out += struct.pack('>I', (v or 0) & 0xFFFFFFFF)
        elif m.kind == 'double':
            out += struct.pack('>d', float(v or 0.0))
        else:
            raise ValueError('kind %s' % m.kind)
    return bytes(out)


def decode_body(ft, body, raw_text=False):
    """The members of one field body as a dict. A member that the body does
    not hold whole reads as zero. Text is cut at its first NUL and decoded
    from GB18030 (raw_text: the member's whole bytes)."""
    if isinstance(ft, str):
        ft = field_type(ft)
    out = {}
    for m in ft.members:
        start, end = m.stream_offset, m.stream_offset + m.width
        whole = end <= len(body)
        chunk = bytes(body[start:end]) if whole else bytes(m.width)
        if m.kind in ('array', 'char'):
            if raw_text:
                out[m.name] = chunk
            else:
                out[m.name] = chunk.split(b'\0', 1)[0].decode('gb18030', 'replace')
        elif m.kind == 'short':
            out[m.name] = struct.unpack('>h', chunk)[0]
        elif m.kind == 'int':
            out[m.name] = struct.unpack('>i', chunk)[0]
        else:
            out[m.name] = struct.unpack('>d', chunk)[0]
    return out


def pack_fields(fields):
    """A field set: per field its id, body length and body."""
    out = bytearray()
    for fid, body in fields:
        if len(body) > 0xFFFF:
            raise ValueError('field body of %d bytes' % len(body))
        out += struct.pack('>HH', fid, len(body)) + body
    return bytes(out)


def unpack_fields(content):
    """The fields of a field set as (id, body) pairs. The walk ends when fewer
    than 4 bytes remain or a body runs past the end."""
    out = []
    i, n = 0, len(content)
    while n - i >= 4:
        fid, length = struct.unpack_from('>HH', content, i)
        if i + 4 + length > n:
            break
        out.append((fid, bytes(content[i + 4:i + 4 + length])))
        i += 4 + length
    return out


# ---------------------------------------------------------------------------
# FTDC packages

FTDC_HEADER = struct.Struct('>BBHIIHHI')
FTDC_HEADER_SIZE = FTDC_HEADER.size      # 20
FTDC_VERSION = 16
CHAIN_LAST = 'L'
CHAIN_CONTINUE = 'C'


class FtdcPackage:
    """One FTDC package: header fields and a list of (field id, body)."""

    def __init__(self, tid, version=FTDC_VERSION, chain=CHAIN_LAST, series=0, seqno=0,
                 request_id=0, fields=None):
        self.tid = tid
        self.version = version
        self.chain = chain
        self.series = series
        self.seqno = seqno
        self.request_id = request_id
        self.fields = list(fields or [])
        # As read from the wire (from_bytes); recomputed by to_bytes.
        self.field_count = None
        self.content_length = None

    def add(self, name, **values):
        ft = field_type(name)
        self.fields.append((ft.field_id, encode_body(ft, values)))
        return self

    def add_raw(self, fid, body):
        self.fields.append((fid, bytes(body)))
        return self

    def content(self):
        return pack_fields(self.fields)

    def to_bytes(self, content=None):
        if content is None:
            content = self.content()
        chain = ord(self.chain) if isinstance(self.chain, str) else self.chain
        return FTDC_HEADER.pack(self.version, chain, self.series, self.tid, self.seqno,
                                len(self.fields) & 0xFFFF, len(content) & 0xFFFF,
                                self.request_id & 0xFFFFFFFF) + content

    @classmethod
    def from_bytes(cls, data):
        """Parses a package; ProtocolError when it is shorter than the header
        or its content length differs from the bytes behind the header."""
        if len(data) < FTDC_HEADER_SIZE:
            raise ProtocolError('ftdc-short', 'FTDC package of %d bytes' % len(data))
        (version, chain, series, tid, seqno, count, length,
         request_id) = FTDC_HEADER.unpack_from(data, 0)
        if len(data) - FTDC_HEADER_SIZE != length:
            raise ProtocolError('ftdc-length', 'content length %d, %d bytes present'
                                % (length, len(data) - FTDC_HEADER_SIZE))
        pkg = cls(tid, version, chr(chain), series, seqno, request_id,
                  unpack_fields(data[FTDC_HEADER_SIZE:]))
        pkg.field_count = count
        pkg.content_length = length
        return pkg

    def get_all(self, name, raw_text=False):
        ft = field_type(name)
        return [decode_body(ft, body, raw_text) for fid, body in self.fields if fid == ft.field_id]

    def get(self, name, raw_text=False):
        """The first field of that type, decoded, or None."""
        ft = field_type(name)
        for fid, body in self.fields:
            if fid == ft.field_id:
                return decode_body(ft, body, raw_text)
        return None

    def wire(self, compress=False):
        """The whole package as it travels: transport header, compression
        header and the FTDC package (zero-compressed when asked and shorter)."""
        return pack_transport(TYPE_COMPRESS, pack_compress(self.to_bytes(), compress))

    def __repr__(self):
        return 'FtdcPackage(tid=0x%X, v=%d, chain=%r, series=%d, seq=%d, req=%d, fields=%s)' % (
            self.tid, self.version, self.chain, self.series, self.seqno, self.request_id,
            ['0x%04X' % f for f, _ in self.fields])


def ftdc_from_transport(pkg):
    """The FTDC package carried by a transport package of the compression
    layer, or None when it carries none (other type, other layer id, a body
    shorter than the compression header, an FTDC package shorter than its
    header, or a method that is neither none nor zero compression)."""
    if pkg.ptype != TYPE_COMPRESS:
        return None
    unpacked = unpack_compress(pkg.body)
    if unpacked is None:
        return None
    layer_id, method, data = unpacked
    if layer_id != COMPRESS_ID_FTDC or method not in (COMPRESS_NONE, COMPRESS_ZERO):
        return None
    if len(data) < FTDC_HEADER_SIZE:
        return None
    return FtdcPackage.from_bytes(data)


# ---------------------------------------------------------------------------
# RSA with PKCS#1 v1.5 padding, on Python integers

def _i2b(value, size):
    return value.to_bytes(size, 'big')


def _b2i(data):
    return int.from_bytes(data, 'big')


def pkcs1_pad(data, size, block_type, random_bytes=os.urandom):
    """00 <type> <padding> 00 <data>; type 1 pads with FF, type 2 with random
    non-zero bytes; at least 8 padding bytes."""
    if len(data) > size - 11:
        raise ValueError('%d bytes do not fit a %d-byte block' % (len(data), size))
    n = size - 3 - len(data)
    if block_type == 1:
        pad = b'\xff' * n
    else:
        pad = bytearray()
        while len(pad) < n:
            pad += bytes(b for b in random_bytes(n - len(pad)) if b)
        pad = bytes(pad)
    return b'\x00' + bytes((block_type,)) + pad + b'\x00' + bytes(data)


def pkcs1_unpad(block, block_type):
    if len(block) < 11 or block[0] != 0 or block[1] != block_type:
        raise ValueError('not a PKCS#1 v1.5 block of type %d' % block_type)
    sep = block.find(b'\x00', 2)
    if sep < 0 or sep < 10:
        raise ValueError('PKCS#1 v1.5 padding too short')
    if block_type == 1 and block[2:sep] != b'\xff' * (sep - 2):
        raise ValueError('PKCS#1 v1.5 type 1 padding is not all FF')
    return block[sep + 1:]


class RsaPublicKey:
    def __init__(self, n, e=65537):
        self.n = n
        self.e = e
        self.size = (n.bit_length() + 7) // 8

    def _raw(self, data, exponent):
        if len(data) != self.size or _b2i(data) >= self.n:
            raise ValueError('RSA input of %d bytes out of range' % len(data))
        return _i2b(pow(_b2i(data), exponent, self.n), self.size)

    def encrypt(self, data):
        """Public-key encryption, padding type 2 (what the API returns in 0x3027)."""
        return self._raw(pkcs1_pad(data, self.size, 2), self.e)

    def decrypt(self, data):
        """Public-key decryption of a private-key encryption, padding type 1
        (how the API reads the front's 0x3026 data)."""
        return pkcs1_unpad(self._raw(data, self.e), 1)


class RsaPrivateKey(RsaPublicKey):
    def __init__(self, n, e, d):
        RsaPublicKey.__init__(self, n, e)
        self.d = d

    def public(self):
        return RsaPublicKey(self.n, self.e)

    def encrypt_private(self, data):
        """Private-key encryption, padding type 1 (the front's 0x3026 data)."""
        return self._raw(pkcs1_pad(data, self.size, 1), self.d)

    def decrypt_private(self, data):
        """Private-key decryption of a public-key encryption, padding type 2
        (how the front reads the API's 0x3027 data)."""
        return pkcs1_unpad(self._raw(data, self.d), 2)


def load_private_key(path=KEY_FILE):
    from cryptography.hazmat.primitives import serialization
    with open(path, 'rb') as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    nums = key.private_numbers()
    return RsaPrivateKey(nums.public_numbers.n, nums.public_numbers.e, nums.d)


def load_public_key(path=PUBLIC_FILE):
    """The public modulus as the library builds it in: hex, big-endian; the
    exponent is 65537."""
    with open(path) as f:
        text = ''.join(line.strip() for line in f if line.strip() and not line.startswith('#'))
    return RsaPublicKey(int(text, 16), 65537)


# ---------------------------------------------------------------------------
# AES-128 of password fields

PASSWORD_CIPHER_SPAN = 40


def _aes(key):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    return Cipher(algorithms.AES(bytes(key[:16])), modes.ECB())


def aes_encrypt_block(key, block):
    enc = _aes(key).encryptor()
    return enc.update(bytes(block[:16])) + enc.finalize()


def aes_decrypt_block(key, block):
    dec = _aes(key).decryptor()
    return dec.update(bytes(block[:16])) + dec.finalize()


def encrypt_password(member, session_key):
    """A password member as the API sends it: its first 16 bytes encrypted
    with AES-128 (ECB, one block) under the first 16 bytes of the session
    key, bytes 16 to 39 and anything behind them unchanged."""
    member = bytes(member)
    if len(member) < 16:
        member += bytes(16 - len(member))
    return aes_encrypt_block(session_key, member[:16]) + member[16:]


def decrypt_password(member, session_key):
    """The inverse of encrypt_password, cut at the first NUL of the first 40
    bytes."""
    member = bytes(member)
    if len(member) < 16:
        return b''
    plain = aes_decrypt_block(session_key, member[:16]) + member[16:PASSWORD_CIPHER_SPAN]
    return plain.split(b'\0', 1)[0]
