"""The market-data API wrappers: argument conversion and its errors, the
calls into the API, and a whole session against the loopback test front."""

import json
import os
import subprocess
import threading

import pytest

from conftest import python_command, run_python

OVERLOADS = (
    "Wrong number or type of arguments for overloaded function 'CPelkoFtdcMdApi_CreateFtdcMdApi'.\n"
    "  Possible C/C++ prototypes are:\n"
    "    CPelkoFtdcMdApi::CreateFtdcMdApi(char const *,bool const,bool const)\n"
    "    CPelkoFtdcMdApi::CreateFtdcMdApi(char const *,bool const)\n"
    "    CPelkoFtdcMdApi::CreateFtdcMdApi(char const *)\n"
    "    CPelkoFtdcMdApi::CreateFtdcMdApi()\n")


def arg_text(function, n, type_):
    return "in method '%s', argument %d of type '%s'" % (function, n, type_)


@pytest.fixture
def login(m):
    record = m.new_CPelkoFtdcReqUserLoginField()
    yield record
    m.delete_CPelkoFtdcReqUserLoginField(record)


@pytest.mark.parametrize('function, args, error, text', [
    ('CPelkoFtdcMdApi_ReqUserLogin', (None, 'LOGIN', 2**31), OverflowError,
     arg_text('CPelkoFtdcMdApi_ReqUserLogin', 3, 'int')),
    ('CPelkoFtdcMdApi_ReqUserLogin', (None, 'LOGIN', 1.0), TypeError,
     arg_text('CPelkoFtdcMdApi_ReqUserLogin', 3, 'int')),
    ('CPelkoFtdcMdApi_ReqUserLogin', (None, 'text', 1), TypeError,
     arg_text('CPelkoFtdcMdApi_ReqUserLogin', 2, 'CPelkoFtdcReqUserLoginField *')),
    ('CPelkoFtdcMdApi_RegisterFront', (None, b'tcp://127.0.0.1:1'), TypeError,
     arg_text('CPelkoFtdcMdApi_RegisterFront', 2, 'char *')),
    ('CPelkoFtdcMdApi_RegisterFront', (None, 'a', 'b'), TypeError,
     'CPelkoFtdcMdApi_RegisterFront expected 2 arguments, got 3'),
    ('CPelkoFtdcMdApi_SubscribeMarketData', (None, (b'cu2702',), 1), TypeError, 'not a list'),
    ('CPelkoFtdcMdApi_SubscribeMarketData', (None, [b'cu2702', 'al2702'], 2), TypeError,
     'list must contain strings'),
    ('CPelkoFtdcMdApi_UnSubscribeForQuoteRsp', (None, [b'cu2702'], 'x'), TypeError,
     arg_text('CPelkoFtdcMdApi_UnSubscribeForQuoteRsp', 3, 'int')),
    ('CPelkoFtdcMdApi_CreateFtdcMdApi', ('flow', 1), TypeError, OVERLOADS),
    ('CPelkoFtdcMdApi_CreateFtdcMdApi', (b'flow',), TypeError, OVERLOADS),
    ('CPelkoFtdcMdApi_CreateFtdcMdApi', ('flow', True, True, True), TypeError,
     'CPelkoFtdcMdApi_CreateFtdcMdApi expected at most 3 arguments, got 4\n'
     'Additional information:\n' + OVERLOADS),
    # What the API needs is never handed on as null.
    ('CPelkoFtdcMdApi_CreateFtdcMdApi', (None,), TypeError,
     arg_text('CPelkoFtdcMdApi_CreateFtdcMdApi', 1, 'char const *')),
    ('CPelkoFtdcMdApi_Init', (None,), TypeError,
     arg_text('CPelkoFtdcMdApi_Init', 1, 'CPelkoFtdcMdApi *')),
    ('CPelkoFtdcMdApi_Join', (None,), TypeError,
     arg_text('CPelkoFtdcMdApi_Join', 1, 'CPelkoFtdcMdApi *')),
    ('CPelkoFtdcMdApi_RegisterSpi', (None, None), TypeError,
     arg_text('CPelkoFtdcMdApi_RegisterSpi', 1, 'CPelkoFtdcMdApi *')),
    ('CPelkoFtdcMdApi_SubscribeMarketData', (None, [b'cu2702'], 1), TypeError,
     arg_text('CPelkoFtdcMdApi_SubscribeMarketData', 1, 'CPelkoFtdcMdApi *')),
    ('CPelkoFtdcMdSpi_OnRspError', (None, None, 1, True), TypeError,
     arg_text('CPelkoFtdcMdSpi_OnRspError', 1, 'CPelkoFtdcMdSpi *')),
])
def test_argument_errors(m, login, function, args, error, text):
    args = tuple(login if a == 'LOGIN' else a for a in args)
    with pytest.raises(error) as e:
        getattr(m, function)(*args)
    assert str(e.value) == text


@pytest.fixture
def api(m, tmp_path):
    api = m.CPelkoFtdcMdApi_CreateFtdcMdApi(str(tmp_path) + '/')
    if api is None:
        pytest.skip('the library makes no market-data API object yet')
    yield api
    m.CPelkoFtdcMdApi_Release(api)


def test_api_without_session(m, p, api, tmp_path):
    assert m.CPelkoFtdcMdApi_GetApiVersion() == 'v6.6.7_macOS_20220302 10:00:00'
    assert sorted(os.listdir(tmp_path)) == ['DialogRsp.con', 'QueryRsp.con', 'TradingDay.con']
    assert isinstance(api, p.CPelkoFtdcMdApi)
    assert m.CPelkoFtdcMdApi_SubscribeMarketData(api, [b'cu2702'], 1) == -1
    assert m.CPelkoFtdcMdApi_SubscribeMarketData(api, [], 0) == -1
    user = p.CPelkoFtdcLumoUserInfoField()
    user.LoginMode = '1'
    assert m.CPelkoFtdcMdApi_RegisterLumoUserInfo(api, user) is None
    assert user.LoginMode == '0'                      # the API's change is seen
    assert m.CPelkoFtdcMdApi_RegisterSpi(api, None) is None
    with pytest.raises(TypeError) as e:
        m.CPelkoFtdcMdApi_ReqUserLogin(api, None, 1)
    assert str(e.value) == arg_text('CPelkoFtdcMdApi_ReqUserLogin', 2,
                                    'CPelkoFtdcReqUserLoginField *')
    with pytest.raises(TypeError):
        m.CPelkoFtdcMdApi_RegisterFront(api, None)
    assert isinstance(m.CPelkoFtdcMdApi_GetTradingDay(api), str)


def test_create_without_arguments_uses_the_current_folder(m, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    api = m.CPelkoFtdcMdApi_CreateFtdcMdApi()
    if api is None:
        pytest.skip('the library makes no market-data API object yet')
    m.CPelkoFtdcMdApi_Release(api)
    assert 'DialogRsp.con' in os.listdir(tmp_path)


# A text with a NUL inside would reach the API cut there: the flow prefix
# 'x\0/evil/' as 'x', an address as the part before the NUL. It is refused
# before the call, as the interpreter's own functions refuse such a path.
@pytest.mark.parametrize('function, args, n, type_, unit', [
    ('CPelkoFtdcMdApi_CreateFtdcMdApi', ('FLOW' 'x\0/evil/',), 1, 'char const *', 'character'),
    ('CPelkoFtdcMdApi_CreateFtdcMdApi', ('FLOW' 'x\0', True, False), 1, 'char const *', 'character'),
    ('CPelkoFtdcMdApi_RegisterFront', ('API', 'tcp://127.0.0.1:1\0tcp://127.0.0.2:2'), 2, 'char *',
     'character'),
    ('CPelkoFtdcMdApi_RegisterNameServer', ('API', 'tcp://127.0.0.1:1\0'), 2, 'char *', 'character'),
    ('CPelkoFtdcMdApi_SubscribeMarketData', ('API', [b'cu2702', b'al\0cu'], 2), 2, 'char **', 'byte'),
])
def test_text_with_a_nul_is_refused_before_the_api_sees_it(m, api, tmp_path, function, args, n,
                                                            type_, unit):
    flow = str(tmp_path) + '/'
    made = sorted(os.listdir(tmp_path))
    args = tuple(api if a == 'API' else a.replace('FLOW', flow) if isinstance(a, str) else a
                 for a in args)
    with pytest.raises(ValueError) as e:
        getattr(m, function)(*args)
    assert str(e.value) == arg_text(function, n, type_) + ': embedded null ' + unit
    assert sorted(os.listdir(tmp_path)) == made        # no flow file under the cut prefix


@pytest.fixture
def front(start_front):
    return start_front('--rate', '20')


def test_session_against_the_test_front(m, tmp_path, front):
    probe = m.CPelkoFtdcMdApi_CreateFtdcMdApi(str(tmp_path) + '/probe')
    if probe is None:
        pytest.skip('the library makes no market-data API object yet')
    m.CPelkoFtdcMdApi_Release(probe)
    client = os.path.join(os.path.dirname(__file__), 'md_client.py')
    r = subprocess.run(python_command() + [client, front, str(tmp_path) + '/'],
                       capture_output=True, text=True, timeout=90)
    assert r.returncode == 0, r.stderr[-2000:]
    out = json.loads(r.stdout.strip().splitlines()[-1])
    if out['stage'] == 'connect':
        pytest.skip('the API does not connect to the test front yet')
    assert out['stage'] == 'done', out
    assert out['login_result'] == 0 and out['login']['error'] in (0, None)
    assert out['subscribe_result'] == 0
    # the count was cut to the list's length: two answers, two instruments
    assert sorted(out['subscriptions']) == ['al2702', 'cu2702']
    records = out['records']
    assert len(records) >= 6
    assert {r[0] for r in records} <= {'cu2702', 'al2702'}
    assert not any(r[2] for r in records)              # from the API's threads
    assert any(r[3] for r in records)                  # which keep their thread state
    assert out['joiner_waiting'] and out['ticks'] > 0  # Join let the lock go
    assert out['join_returned'] and out['join'] == 1
    # the first callback's failure is reported, and the records went on
    assert 'RuntimeError: refused the first record' in r.stderr
    assert 'Traceback (most recent call last)' in r.stderr



def test_records_arrive_when_standard_input_was_closed_before_init(p, tmp_path, front):
    """A program that closed its standard input (as daemons do) between
    making the API and Init: descriptor 0 is free, yet the session connects
    and its records arrive."""
    class Spi(p.CPelkoFtdcMdSpi):
        def __init__(self):
            p.CPelkoFtdcMdSpi.__init__(self)
            self.connected, self.logged_in, self.record = threading.Event(), threading.Event(), threading.Event()

        def OnFrontConnected(self):
            self.connected.set()

        def OnRspUserLogin(self, rsp, info, request, last):
            self.logged_in.set()

        def OnRtnDepthMarketData(self, record):
            self.record.set()

    api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(str(tmp_path) + '/')
    spi = Spi()
    api.RegisterSpi(spi)
    api.RegisterFront(front)
    try:
        saved = os.dup(0)
    except OSError:
        saved = None                                    # started without one
    try:
        if saved is not None:
            os.close(0)
        api.Init()
        assert spi.connected.wait(10), 'no connection'
        req = p.CPelkoFtdcReqUserLoginField()
        req.BrokerID, req.UserID, req.Password = '9999', 'demo', 'demo123'
        assert api.ReqUserLogin(req, 1) == 0
        assert spi.logged_in.wait(10), 'no login answer'
        assert api.SubscribeMarketData([b'cu2702'], 1) == 0
        assert spi.record.wait(10), 'no record'
    finally:
        api.Release()
        if saved is not None:
            os.dup2(saved, 0)
            os.close(saved)

LOGIN_AS = r'''
import json, sys, threading
import pelkomduserapi as p

FRONT, FLOW, USER = sys.argv[1], sys.argv[2], sys.argv[3]

class Spi(p.CPelkoFtdcMdSpi):
    def __init__(self):
        p.CPelkoFtdcMdSpi.__init__(self)
        self.connected, self.answered = threading.Event(), threading.Event()
        self.answer = None

    def OnFrontConnected(self):
        self.connected.set()

    def OnRspUserLogin(self, rsp, info, request, last):
        self.answer = {'error': info.ErrorID if info else None,
                       'user': rsp.UserID if rsp else None}
        self.answered.set()

api = p.CPelkoFtdcMdApi.CreateFtdcMdApi(FLOW)
spi = Spi()
api.RegisterSpi(spi)
api.RegisterFront(FRONT)
api.Init()
out = {'connected': spi.connected.wait(10)}
if out['connected']:
    req = p.CPelkoFtdcReqUserLoginField()
    req.BrokerID, req.UserID, req.Password = '9999', USER, 'demo123'
    out['sent'] = req.UserID
    out['result'] = api.ReqUserLogin(req, 1)
    spi.answered.wait(10)
    out['answer'] = spi.answer
api.Release()
print(json.dumps(out))
'''


@pytest.mark.parametrize('user', ['\u4ea4\u6613\u545801', 'M\u00fcller', '\u0418\u0432\u0430\u043d'])
def test_login_with_a_user_id_beyond_ascii(start_front, tmp_path, user):
    """The front compares the user id it decodes from GB18030 and echoes the
    member's bytes in its answer."""
    front = start_front('--rate', '0', '--user', user)
    r = run_python(LOGIN_AS, front, str(tmp_path) + '/', user, timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    out = json.loads(r.stdout.strip().splitlines()[-1])
    assert out == {'connected': True, 'sent': user, 'result': 0,
                   'answer': {'error': 0, 'user': user}}
