"""Fixtures of the IR runtime tests: the pass access interface and the filler factory, reached through
the test hooks module."""
import pytest

from velmora import _testhooks


@pytest.fixture
def hooks():
    return _testhooks
