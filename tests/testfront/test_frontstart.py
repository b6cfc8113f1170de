"""Starting a child that names its address on a line: a child that does not
start fails within the bound given, and the error shows what it printed."""

import sys
import time

import pytest

from frontclient import Front
from frontstart import Child, StartFailed


def test_a_front_that_cannot_start_shows_its_error(tmp_path):
    missing = str(tmp_path / 'no-such-key.pem')
    with pytest.raises(StartFailed) as e:
        Front('--key', missing)
    text = str(e.value)
    assert 'closed its output before printing' in text and 'exit status 1' in text
    assert 'Traceback' in text and missing in text        # the front's own report


def test_a_child_that_never_prints_its_line_is_stopped_at_the_bound():
    code = ('import sys, time\n'
            'print("name server 127.0.0.1:1", flush=True)\n'
            'sys.stderr.write("stuck before listening\\n"); sys.stderr.flush()\n'
            'time.sleep(120)\n')
    t0 = time.monotonic()
    with pytest.raises(StartFailed) as e:
        Child([sys.executable, '-c', code], 'listening 127.0.0.1:', bound=2.0)
    assert time.monotonic() - t0 < 20
    text = str(e.value)
    assert 'printed no line' in text and 'still running' in text
    assert 'name server 127.0.0.1:1' in text and 'stuck before listening' in text
