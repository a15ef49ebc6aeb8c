"""Fixtures of the IR runtime tests: what a pass reads of IR objects through the runtime and the filler factory,
reached through the test hooks module."""
import pytest

from velmora import _testhooks


@pytest.fixture
def hooks():
    return _testhooks
