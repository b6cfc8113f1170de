"""The accessor family of the public structures: every member of every
structure, the conversions by member kind with their errors, the text
decoding, and ownership."""

import ctypes

import pytest


def type_name(mem):
    return 'char [%d]' % mem.width if mem.kind == 'array' else mem.typedef_name


def members(catalogue):
    for ft in catalogue.public_types:
        for mem in ft.members:
            yield ft.public_name, mem


DEFAULTS = {'array': '', 'int': 0, 'short': 0, 'double': 0.0, 'char': '\0'}


def test_every_member_defaults_round_trips_and_limits(m, catalogue):
    """A new structure reads the zero value of each kind; the largest value
    a member takes reads back; the smallest refused one raises with the
    member's type in the text and leaves the member as it was."""
    failures = []
    for ft in catalogue.public_types:
        s = ft.public_name
        obj = getattr(m, 'new_' + s)()
        for mem in ft.members:
            get = getattr(m, '%s_%s_get' % (s, mem.public_name))
            set_ = getattr(m, '%s_%s_set' % (s, mem.public_name))
            got = get(obj)
            if got != DEFAULTS[mem.kind] or type(got) is not type(DEFAULTS[mem.kind]):
                failures.append((s, mem.public_name, 'default', got))
            good, bad, error = {
                'array': ('x' * (mem.width - 1), 'y' * mem.width, TypeError),
                'int': (-2**31, 2**31, OverflowError),
                'short': (-2**15, 2**15, OverflowError),
                'char': ('Z', 'ZZ', TypeError),
                'double': (-1.5e300, 'text', TypeError),
            }[mem.kind]
            set_(obj, good)
            if get(obj) != good:
                failures.append((s, mem.public_name, 'round trip', get(obj)))
            text = "in method '%s_%s_set', argument 2 of type '%s'" % (s, mem.public_name,
                                                                          type_name(mem))
            if mem.kind == 'array':
                text += (': takes a str of at most %d bytes in GB18030; this one takes more'
                         % (mem.width - 1))
            try:
                set_(obj, bad)
                failures.append((s, mem.public_name, 'accepted', bad))
            except error as e:
                if str(e) != text:
                    failures.append((s, mem.public_name, 'text', str(e)))
            if get(obj) != good:
                failures.append((s, mem.public_name, 'changed by refusal', get(obj)))
        getattr(m, 'delete_' + s)(obj)
    assert failures == []


@pytest.mark.parametrize('member, value, error', [
    # int: bool included, range of 32 bits, no float
    ('ReqUserLogin.ClientIPPort', True, None),
    ('ReqUserLogin.ClientIPPort', 2147483647, None),
    ('ReqUserLogin.ClientIPPort', -2147483649, OverflowError),
    ('ReqUserLogin.ClientIPPort', 2**70, OverflowError),
    ('ReqUserLogin.ClientIPPort', 1.0, TypeError),
    ('ReqUserLogin.ClientIPPort', '1', TypeError),
    # float: int converted, no text, no int beyond a double
    ('DepthMarketData.LastPrice', 1, None),
    ('DepthMarketData.LastPrice', 10**400, TypeError),
    ('DepthMarketData.LastPrice', '1.0', TypeError),
    ('DepthMarketData.LastPrice', None, TypeError),
    # char: one ASCII character, empty or None for NUL, small ints
    ('LumoUserInfo.LoginMode', '0', None),
    ('LumoUserInfo.LoginMode', '', None),
    ('LumoUserInfo.LoginMode', None, None),
    ('LumoUserInfo.LoginMode', 65, None),
    ('LumoUserInfo.LoginMode', -1, None),
    ('LumoUserInfo.LoginMode', 128, OverflowError),
    ('LumoUserInfo.LoginMode', -129, OverflowError),
    ('LumoUserInfo.LoginMode', 'ab', TypeError),
    ('LumoUserInfo.LoginMode', '\u00e9', TypeError),
    ('LumoUserInfo.LoginMode', 1.0, TypeError),
    # short
    ('Dissemination.SequenceSeries', 32767, None),
    ('Dissemination.SequenceSeries', -32769, OverflowError),
    ('Dissemination.SequenceSeries', 'a', TypeError),
    # text: str only, GB18030 bytes at most width-1
    ('ReqUserLogin.TradingDay', '12345678', None),
    ('ReqUserLogin.TradingDay', '\u4e2d\u6587', None),
    ('ReqUserLogin.TradingDay', None, None),
    ('ReqUserLogin.TradingDay', '123456789', TypeError),
    ('ReqUserLogin.TradingDay', '\u4e2d\u6587\u4e2d\u6587\u4e2d', TypeError),  # 10 bytes
    ('ReqUserLogin.TradingDay', b'1234', TypeError),
    ('ReqUserLogin.TradingDay', '\udc80', TypeError),
    ('ReqUserLogin.TradingDay', 1, TypeError),
])
def test_conversions(m, member, value, error):
    short, name = member.split('.')
    s = 'CPelkoFtdc%sField' % short
    obj = getattr(m, 'new_' + s)()
    set_ = getattr(m, '%s_%s_set' % (s, name))
    get = getattr(m, '%s_%s_get' % (s, name))
    before = get(obj)
    if error is None:
        assert set_(obj, value) is None
    else:
        with pytest.raises(error) as e:
            set_(obj, value)
        assert str(e.value).startswith("in method '%s_%s_set', argument 2 of type '" % (s, name))
        assert get(obj) == before
    getattr(m, 'delete_' + s)(obj)


@pytest.mark.parametrize('value, stored', [
    ('0', '0'), ('', '\0'), (None, '\0'), (65, 'A'), (-1, '\udcff'), (127, '\x7f'),
])
def test_char_member_reads_back(m, value, stored):
    obj = m.new_CPelkoFtdcLumoUserInfoField()
    m.CPelkoFtdcLumoUserInfoField_LoginMode_set(obj, value)
    assert m.CPelkoFtdcLumoUserInfoField_LoginMode_get(obj) == stored
    m.delete_CPelkoFtdcLumoUserInfoField(obj)


def offset_of(catalogue, struct, member):
    ft = next(f for f in catalogue.public_types if f.public_name == struct)
    mem = next(x for x in ft.members if x.public_name == member)
    return mem.struct_offset, mem.width


@pytest.fixture
def login(m, catalogue):
    """A login record, with a way to write raw bytes into its members, as a
    front's bytes arrive."""
    obj = m.new_CPelkoFtdcReqUserLoginField()

    def poke(member, data):
        off, width = offset_of(catalogue, 'CPelkoFtdcReqUserLoginField', member)
        assert len(data) <= width
        ctypes.memmove(int(obj) + off, data, len(data))

    def peek(member):
        off, width = offset_of(catalogue, 'CPelkoFtdcReqUserLoginField', member)
        return ctypes.string_at(int(obj) + off, width)
    yield obj, poke, peek
    m.delete_CPelkoFtdcReqUserLoginField(obj)


@pytest.mark.parametrize('raw, text', [
    ('\u4e2d\u6587'.encode('gb18030'), '\u4e2d\u6587'),          # two-byte characters
    ('a\U00020000'.encode('gb18030'), 'a\U00020000'),             # a four-byte character
    (b'ABCDEFGHI', 'ABCDEFGHI'),                                  # no NUL: all 9 bytes
    (b'ab\x80', ''),                                               # invalid byte
    (b'\xff', ''),
    (b'ab\xd6', ''),                                               # first byte of a pair at the end
    (b'ABCDEFGH\xd6', ''),                                        # cut at the member's end
    ('\u00e9'.encode('utf-8'), '\u00e9'.encode('utf-8').decode('gb18030')),
])
def test_text_read_back_from_gb18030(m, login, raw, text):
    obj, poke, _ = login
    poke('TradingDay', raw.ljust(9, b'\0'))
    # The next member would complete a cut character: it must not be read.
    poke('BrokerID', b'\xd0ZZ')
    assert m.CPelkoFtdcReqUserLoginField_TradingDay_get(obj) == text


def test_text_setter_writes_gb18030_and_clears_the_rest(m, login):
    obj, _, peek = login
    m.CPelkoFtdcReqUserLoginField_TradingDay_set(obj, '12345678')
    m.CPelkoFtdcReqUserLoginField_TradingDay_set(obj, '\u00e9A')
    assert peek('TradingDay') == b'\xa8\xa6A' + b'\0' * 6
    m.CPelkoFtdcReqUserLoginField_TradingDay_set(obj, None)
    assert peek('TradingDay') == b'\0' * 9


# Text members go in as GB18030 and read back equal: (member, text, kept).
# TradingDay holds 8 bytes of text, ErrorMsg 80.
ROUND_TRIPS = [
    ('ReqUserLogin.TradingDay', '20270115', True),
    ('ReqUserLogin.TradingDay', 'caf\u00e9', True),                     # Latin, 2 bytes
    ('ReqUserLogin.TradingDay', '\u041c\u0438\u0440', True),           # Cyrillic
    ('ReqUserLogin.TradingDay', '\u7528\u6237', True),                 # Chinese
    ('ReqUserLogin.TradingDay', '\U00020000', True),                    # 4 bytes
    ('ReqUserLogin.TradingDay', '\U0001f600!', True),                   # 4 bytes, an emoji
    ('ReqUserLogin.TradingDay', '\u20ac5', True),                       # euro sign
    ('ReqUserLogin.TradingDay', '\u94dc\u94dd\u91d1\u94f6', True),     # exactly 8 bytes
    ('ReqUserLogin.TradingDay', '1234\U00020000', True),                # 8 bytes
    ('ReqUserLogin.TradingDay', '12345\U00020000', False),              # 9 bytes
    ('ReqUserLogin.TradingDay', '\u94dc\u94dd\u91d1\u94f6x', False),    # 9 bytes
    ('ReqUserLogin.TradingDay', '\udc80', False),                       # lone surrogates
    ('ReqUserLogin.TradingDay', 'a\ud800b', False),
    ('RspInfo.ErrorMsg', 'Fehler: Passwort ung\u00fcltig', True),
    ('RspInfo.ErrorMsg', '\u041e\u0448\u0438\u0431\u043a\u0430 \u0432\u0445\u043e\u0434\u0430', True),
    ('RspInfo.ErrorMsg', '\u767b\u5f55\u5931\u8d25\uff1a\u5bc6\u7801\u9519\u8bef', True),
    ('RspInfo.ErrorMsg', '\U0001f600 \U00020001 \u20ac', True),
    ('RspInfo.ErrorMsg', '\u884c\u60c5' * 20, True),                  # exactly 80 bytes
    ('RspInfo.ErrorMsg', '\U0001f600' * 20, True),                     # 80 bytes
    ('RspInfo.ErrorMsg', '\u884c\u60c5' * 20 + 'x', False),           # 81 bytes
    ('RspInfo.ErrorMsg', 'x' * 77 + '\U0001f600', False),              # 81 bytes
    ('RspInfo.ErrorMsg', 'ok \udfff', False),
]


@pytest.mark.parametrize('member, text, kept', ROUND_TRIPS)
def test_text_round_trips_as_gb18030(m, p, catalogue, member, text, kept):
    short, name = member.split('.')
    s = 'CPelkoFtdc%sField' % short
    record = getattr(p, s)()
    off, width = offset_of(catalogue, s, name)
    raw = lambda: ctypes.string_at(int(record.this) + off, width)
    setattr(record, name, 'before')
    if kept:
        setattr(record, name, text)
        assert getattr(record, name) == text
        assert raw() == text.encode('gb18030').ljust(width, b'\0')
    else:
        with pytest.raises(TypeError) as e:
            setattr(record, name, text)
        assert 'GB18030' in str(e.value) and ('at most %d bytes' % (width - 1)) in str(e.value)
        assert getattr(record, name) == 'before'


@pytest.mark.parametrize('value', [b'1234', bytearray(b'1'), '\u7528'.encode('gb18030'), 7, 1.5,
                                   ['a'], object()])
def test_text_setter_refuses_what_is_no_str(m, value):
    record = m.new_CPelkoFtdcRspInfoField()
    m.CPelkoFtdcRspInfoField_ErrorMsg_set(record, 'kept')
    with pytest.raises(TypeError) as e:
        m.CPelkoFtdcRspInfoField_ErrorMsg_set(record, value)
    assert str(e.value) == ("in method 'CPelkoFtdcRspInfoField_ErrorMsg_set', argument 2 of type "
                            "'char [81]': takes a str of at most 80 bytes in GB18030, not %s"
                            % type(value).__name__)
    assert m.CPelkoFtdcRspInfoField_ErrorMsg_get(record) == 'kept'
    m.delete_CPelkoFtdcRspInfoField(record)


def test_text_setter_takes_str_subclasses_and_stores_embedded_nul(p):
    class Id(str):
        pass
    record = p.CPelkoFtdcReqUserLoginField()
    record.UserID = Id('\u4ea4\u6613\u5458')
    assert record.UserID == '\u4ea4\u6613\u5458'
    record.UserID = 'ab\0cd'                  # stored as given; read up to the NUL
    assert record.UserID == 'ab'


def test_proxy_class_attributes(p):
    login = p.CPelkoFtdcReqUserLoginField()
    login.UserID = 'demo'
    login.ClientIPPort = 17001
    assert (login.UserID, login.ClientIPPort, login.Password) == ('demo', 17001, '')
    with pytest.raises(OverflowError):
        login.ClientIPPort = 2**31


@pytest.mark.parametrize('call, args, error, text', [
    ('CPelkoFtdcReqUserLoginField_TradingDay_set', (1, 2, 3), TypeError,
     'CPelkoFtdcReqUserLoginField_TradingDay_set expected 2 arguments, got 3'),
    ('CPelkoFtdcReqUserLoginField_TradingDay_set', (5, 'a'), TypeError,
     "in method 'CPelkoFtdcReqUserLoginField_TradingDay_set', argument 1 of type "
     "'CPelkoFtdcReqUserLoginField *'"),
    ('CPelkoFtdcReqUserLoginField_TradingDay_get', ('other',), TypeError,
     "in method 'CPelkoFtdcReqUserLoginField_TradingDay_get', argument 1 of type "
     "'CPelkoFtdcReqUserLoginField *'"),
    ('delete_CPelkoFtdcReqUserLoginField', (1.5,), TypeError,
     "in method 'delete_CPelkoFtdcReqUserLoginField', argument 1 of type "
     "'CPelkoFtdcReqUserLoginField *'"),
    # a null structure: getters refuse it, they never read it
    ('CPelkoFtdcReqUserLoginField_ClientIPPort_get', (None,), TypeError,
     "in method 'CPelkoFtdcReqUserLoginField_ClientIPPort_get', argument 1 of type "
     "'CPelkoFtdcReqUserLoginField *'"),
    ('CPelkoFtdcReqUserLoginField_swiginit', (1, 2, 3), TypeError,
     'swiginit expected 2 arguments, got 3'),
])
def test_argument_errors(m, call, args, error, text):
    with pytest.raises(error) as e:
        getattr(m, call)(*args)
    assert str(e.value) == text


def test_structure_of_another_type_is_refused(m):
    other = m.new_CPelkoFtdcRspInfoField()
    with pytest.raises(TypeError):
        m.CPelkoFtdcReqUserLoginField_TradingDay_get(other)
    m.delete_CPelkoFtdcRspInfoField(other)


def test_setter_on_null_structure_changes_nothing(m):
    assert m.CPelkoFtdcReqUserLoginField_TradingDay_set(None, 'x') is None
    assert m.CPelkoFtdcReqUserLoginField_ClientIPPort_set(None, 1) is None
    with pytest.raises(OverflowError):  # the value is still converted first
        m.CPelkoFtdcReqUserLoginField_ClientIPPort_set(None, 2**31)


def test_delete_frees_only_what_is_owned_and_once(m):
    owned = m.new_CPelkoFtdcRspInfoField()
    assert owned.own()
    m.delete_CPelkoFtdcRspInfoField(owned)
    assert not owned.own() and int(owned) == 0
    assert m.delete_CPelkoFtdcRspInfoField(owned) is None
    with pytest.raises(TypeError):  # the freed structure is never read
        m.CPelkoFtdcRspInfoField_ErrorID_get(owned)

    kept = m.new_CPelkoFtdcRspInfoField()
    m.CPelkoFtdcRspInfoField_ErrorID_set(kept, 42)
    kept.disown()                         # as a record handed to a callback
    assert m.delete_CPelkoFtdcRspInfoField(kept) is None
    assert int(kept) != 0 and m.CPelkoFtdcRspInfoField_ErrorID_get(kept) == 42
    kept.acquire()
    m.delete_CPelkoFtdcRspInfoField(kept)
    assert m.delete_CPelkoFtdcRspInfoField(None) is None


def test_swiginit_chains_and_refuses_non_pointer_objects(m):
    class Holder:
        pass
    h = Holder()
    first, second = m.new_CPelkoFtdcRspInfoField(), m.new_CPelkoFtdcRspInfoField()
    assert m.CPelkoFtdcRspInfoField_swiginit(h, first) is None and h.this is first
    assert m.CPelkoFtdcRspInfoField_swiginit(h, second) is None and first.next() is second
    with pytest.raises(TypeError) as e:
        m.CPelkoFtdcRspInfoField_swiginit(h, 5)
    assert str(e.value) == 'Attempt to append a non SwigPyObject'
    # the instance reaches its structure through "this"
    m.CPelkoFtdcRspInfoField_ErrorID_set(h, 9)
    assert m.CPelkoFtdcRspInfoField_ErrorID_get(first) == 9
    m.delete_CPelkoFtdcRspInfoField(second)
    m.delete_CPelkoFtdcRspInfoField(first)
