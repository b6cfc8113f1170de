"""Shared fixtures of the binding tests: the flat module, its class layer and
the field catalogue and constant tables the module was generated from."""

import os
import subprocess
import sys

import pytest

sys.dont_write_bytecode = True

SOURCE_DIR = os.environ.get('PELKO_SOURCE_DIR') or os.path.abspath(
    os.path.join(os.path.dirname(__file__), '..', '..'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools', 'testfront'))

import ftdcatalogue  # noqa: E402
import ftdemit_constants  # noqa: E402


@pytest.fixture(scope='session')
def m():
    import _pelkomduserapi
    return _pelkomduserapi


@pytest.fixture(scope='session')
def p():
    import pelkomduserapi
    return pelkomduserapi


@pytest.fixture(scope='session')
def catalogue():
    return ftdcatalogue.load(os.path.join(SOURCE_DIR, 'source', 'ftd'))


@pytest.fixture(scope='session')
def constants():
    return ftdemit_constants.load_constants(os.path.join(SOURCE_DIR, 'source', 'ftd', 'constants.txt'))


def python_command():
    """A fresh interpreter with the options of this one (-X dev, -W error)."""
    return ([sys.executable, '-B'] + (['-X', 'dev'] if sys.flags.dev_mode else [])
            + ['-W' + w for w in sys.warnoptions])


def run_python(code, *args, timeout=60, env=None):
    """Runs code in a fresh interpreter with the module on its path; returns
    the completed process (text output)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(python_command() + ['-c', code] + list(args), capture_output=True,
                          text=True, timeout=timeout, env=full_env)


@pytest.fixture
def start_front():
    """Starts the loopback test front with the given options; gives its
    address (with its process id too when asked). Its event lines go to the
    file `log` names, if any. A front that does not start in time fails the
    test with what it printed. Every front started is stopped after the
    test."""
    script = os.path.join(SOURCE_DIR, 'tools', 'testfront', 'testfront.py')
    if not os.path.exists(script):
        pytest.skip('no test front in this tree')
    from frontstart import Child
    fronts = []

    def start(*options, with_pid=False, log=None):
        front = Child([sys.executable, '-B', script, '--port', '0'] + list(options),
                      'listening 127.0.0.1:', log=log)
        fronts.append(front)
        address = 'tcp://' + front.line.split()[1]
        return (address, front.proc.pid) if with_pid else address
    yield start
    for front in fronts:
        front.stop(kill=True, grace=5)
