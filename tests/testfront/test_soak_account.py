"""The soak run's account of the client's memory, descriptors and threads,
on series recorded from real runs (tools/soak.sh, samples.csv of the run's
folder; the C++ and the Python client of a 3-minute run, the C++ client of a
1-minute one): as recorded they pass, with a leak added they fail."""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, '..', '..', 'tools', 'soak')))
import soak  # noqa: E402

# (file, seconds of the run)
RUNS = [('soak-83712-cpp.csv', 180), ('soak-83712-py.csv', 180), ('soak-16-cpp.csv', 60)]


def series(name):
    return soak.read_samples(os.path.join(HERE, 'data', name))


def account(samples, seconds):
    return soak.resource_account(samples, seconds, soak.RSS_BOUND_KIB)


@pytest.mark.parametrize('name, seconds', RUNS)
def test_a_recorded_run_passes(name, seconds):
    samples = series(name)
    # The descriptors follow the session's phase; the series holds no leak.
    assert len({s[2] for s in samples if s[0] >= 2.0}) > 1
    lines, failures = account(samples, seconds)
    assert failures == []
    assert len(lines) == 2


def leak(samples, column, per_session):
    """The samples with a step up of per_session at every tenth session."""
    return [s[:column] + (s[column] + per_session * ((s[4] - 1) // 10),) + s[column + 1:] for s in samples]


# (column of the sample, leaked per ten sessions, the failure)
LEAKS = [(2, 1, 'descriptors grew'), (3, 1, 'threads grew'), (1, 2048, 'resident memory grew')]


@pytest.mark.parametrize('name, seconds', RUNS)
@pytest.mark.parametrize('column, per_session, failure', LEAKS)
def test_a_leak_of_one_per_ten_sessions_fails(name, seconds, column, per_session, failure):
    lines, failures = account(leak(series(name), column, per_session), seconds)
    assert len(failures) == 1
    assert failures[0].startswith(failure)


def test_no_sample_fails():
    assert account([], 60) == ([], ['no sample of the client process'])
