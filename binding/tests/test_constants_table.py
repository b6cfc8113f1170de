"""The validation of the constants table the module's constants are
generated from: each kind of mistake is refused with its message."""

import os

import pytest

import ftdemit_constants
from conftest import SOURCE_DIR

TABLE = os.path.join(SOURCE_DIR, 'source', 'ftd', 'constants.txt')


def load_changed(tmp_path, change):
    with open(TABLE, encoding='utf-8') as f:
        text = f.read()
    changed = change(text)
    assert changed != text
    path = tmp_path / 'constants.txt'
    path.write_text(changed, encoding='utf-8')
    return ftdemit_constants.load_constants(str(path))


@pytest.mark.parametrize('change, message', [
    (lambda t: t.replace("  True  '1'", "  True  '1'\n  True  '2'"),
     'PELKO_FTDC_EBL_True repeated'),
    (lambda t: t.replace("  True  '1'", "  True  '1'\n  Maybe '?'"), "expected \"<name> '"),
    (lambda t: t.replace("  True  '1'", "  True  '1'\n  Maybe '12'"), "expected \"<name> '"),
    (lambda t: t.replace("  True  '1'\n", ''), 'the table gives 1265 codes'),
    (lambda t: t.replace('resume PELKO_TERT_NONE    3', 'resume PELKO_TERT_NONE    4'),
     'the resume types must be'),
    (lambda t: t.replace('group PELKO_FTDC_EBL_', 'group PELKO_FTDC_EBL'),
     'expected "group PELKO_FTDC_<group>_"'),
    (lambda t: t.replace('group PELKO_FTDC_EBL_\n', ''), 'the table gives 304 groups'),
    (lambda t: t + '\nresume PELKO_TERT_MORE 4\n', 'resume types come before the codes'),
])
def test_mistakes_are_refused(tmp_path, change, message):
    with pytest.raises(ftdemit_constants.ConstantsError) as e:
        load_changed(tmp_path, change)
    assert any(message in err for err in e.value.errors), e.value.errors


def test_the_table_loads(constants):
    assert len(constants.codes) == 1266 and len(constants.groups) == 305
    assert constants.resume[-1] == ('PELKO_TERT_NONE', 3)
