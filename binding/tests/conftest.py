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

import ftdcatalogue  # noqa: E402
import ftdemit_binding  # noqa: E402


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
    return ftdemit_binding.load_constants(os.path.join(SOURCE_DIR, 'binding', 'constants.txt'))


def run_python(code, timeout=60, env=None):
    """Runs code in a fresh interpreter with the module on its path; returns
    the completed process (text output)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([sys.executable, '-B', '-c', code], capture_output=True, text=True,
                          timeout=timeout, env=full_env)
