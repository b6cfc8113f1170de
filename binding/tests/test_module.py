"""The module after import: its function table, calling forms, constants,
the locale it needs, and the type table it shares."""

import types

import pytest

from conftest import run_python

CALLBACKS = ['OnFrontConnected', 'OnFrontDisconnected', 'OnHeartBeatWarning', 'OnRspUserLogin',
             'OnRspUserLogout', 'OnRspQryMulticastInstrument', 'OnRspError', 'OnRspSubMarketData',
             'OnRspUnSubMarketData', 'OnRspSubForQuoteRsp', 'OnRspUnSubForQuoteRsp',
             'OnRtnDepthMarketData', 'OnRtnForQuoteRsp']
OPERATIONS = ['Release', 'Init', 'Join', 'GetTradingDay', 'RegisterFront', 'RegisterNameServer',
              'RegisterLumoUserInfo', 'RegisterSpi', 'SubscribeMarketData', 'UnSubscribeMarketData',
              'SubscribeForQuoteRsp', 'UnSubscribeForQuoteRsp', 'ReqUserLogin', 'ReqUserLogout',
              'ReqQryMulticastInstrument']


def expected_functions(catalogue):
    names = []
    for ft in catalogue.public_types:
        s = ft.public_name
        for mem in ft.members:
            names += ['%s_%s_set' % (s, mem.public_name), '%s_%s_get' % (s, mem.public_name)]
        names += ['new_' + s, 'delete_' + s, s + '_swigregister', s + '_swiginit']
    names += ['CPelkoFtdcMdSpi_' + c for c in CALLBACKS]
    names += ['new_CPelkoFtdcMdSpi', 'delete_CPelkoFtdcMdSpi', 'disown_CPelkoFtdcMdSpi',
              'CPelkoFtdcMdSpi_swigregister', 'CPelkoFtdcMdSpi_swiginit']
    names += ['CPelkoFtdcMdApi_CreateFtdcMdApi', 'CPelkoFtdcMdApi_GetApiVersion']
    names += ['CPelkoFtdcMdApi_' + o for o in OPERATIONS]
    names += ['CPelkoFtdcMdApi_swigregister']
    return names


def module_functions(m):
    return [n for n, v in vars(m).items() if isinstance(v, types.BuiltinFunctionType)]


def test_function_table_in_order_without_documentation(m, catalogue):
    functions = module_functions(m)
    assert len(functions) == 10542
    assert functions == expected_functions(catalogue)
    assert [n for n in functions if getattr(m, n).__doc__] == []
    others = [n for n in vars(m) if n not in functions and not n.startswith('PELKO_')
              and not n.startswith('__')]
    assert others == []


def test_calling_forms(m):
    # Two arguments tell the forms apart without calling anything: the
    # interpreter refuses them for the one- and no-argument forms.
    forms = {'single': 0, 'none': 0, 'tuple': 0}
    for name in module_functions(m):
        try:
            getattr(m, name)(1, 2)
        except TypeError as e:
            text = str(e)
            if 'takes exactly one argument' in text:
                forms['single'] += 1
                continue
            if 'takes no arguments' in text:
                forms['none'] += 1
                continue
        except AttributeError:
            pass  # swiginit: 1 has no attribute "this"
        forms['tuple'] += 1
    assert forms == {'single': 5263, 'none': 388, 'tuple': 4891}


def test_constants_in_table_order(m, constants):
    installed = [(n, v) for n, v in vars(m).items() if n.startswith('PELKO_')]
    assert len(installed) == 1270
    expected = list(constants.resume) + constants.codes
    assert installed == expected
    assert all(type(v) is int for _, v in installed[:4])
    assert all(type(v) is str and len(v) == 1 for _, v in installed[4:])


@pytest.mark.parametrize('name, value', [
    ('PELKO_TERT_RESTART', 0), ('PELKO_TERT_RESUME', 1), ('PELKO_TERT_QUICK', 2),
    ('PELKO_TERT_NONE', 3),
    ('PELKO_FTDC_EBL_True', '1'), ('PELKO_FTDC_EBL_False', '0'),
    ('PELKO_FTDC_ICT_LicenseNo', '9'), ('PELKO_FTDC_ICT_TaxNo', 'A'),
    ('PELKO_FTDC_ICT_SocialID', 'F'), ('PELKO_FTDC_ICT_OtherCard', 'x'),
    ('PELKO_FTDC_TRDT_SplitCombination', '#'), ('PELKO_FTDC_SPOST_Common', '#'),
    ('PELKO_FTDC_BFC_DataExport', 'z'), ('PELKO_FTDC_BFC_RiskTargetSetup', 'A'),
    ('PELKO_FTDC_ECS_QryInstrumentSent', '2'), ('PELKO_FTDC_ECS_GotInformation', '9'),
    ('PELKO_FTDC_BT_Trade', '0'), ('PELKO_FTDC_BT_TradeSettle', '1'),
    ('PELKO_FTDC_BT_Request', '1'), ('PELKO_FTDC_BT_Notice', '3'),
    ('PELKO_FTDC_BT_Profit', '0'), ('PELKO_FTDC_BT_Other', 'Z'),
])
def test_constant_values(m, name, value):
    assert getattr(m, name) == value


def test_last_constant_is_ebl_true(m):
    assert [n for n in vars(m) if n.startswith('PELKO_')][-1] == 'PELKO_FTDC_EBL_True'


def test_import_without_locale_fails_and_process_goes_on():
    # With LOCPATH pointing at an empty place the C library finds no locale.
    r = run_python(
        'import sys\n'
        'try:\n'
        '    import _pelkomduserapi\n'
        'except ImportError as e:\n'
        '    print("ImportError:", e)\n'
        'print("alive", "_pelkomduserapi" in sys.modules)\n',
        env={'LOCPATH': '/nonexistent-locales'})
    assert r.returncode == 0, r.stderr
    assert 'ImportError:' in r.stdout and 'zh_CN.GB18030' in r.stdout
    assert r.stdout.rstrip().endswith('alive False')


def test_type_descriptors_shared_with_a_second_module(p):
    # The driver module, made with the same runtime, accepts the structures
    # and callback objects of this one, and its callbacks arrive as this
    # module's classes.
    import callbackdriver
    seen = []

    class Spi(p.CPelkoFtdcMdSpi):
        def OnRtnDepthMarketData(self, record):
            seen.append((type(record), record.InstrumentID))

    spi = Spi()
    depth = p.CPelkoFtdcDepthMarketDataField()
    depth.InstrumentID = 'cu2702'
    assert callbackdriver.CCallbackDriver.CallAll(spi, depth, 1, False) == 1
    assert seen == [(p.CPelkoFtdcDepthMarketDataField, 'cu2702')]
