"""Doubles and fixtures of the IR module tests (shared ones live in ir_support.py)."""
import pytest

from doubles import restored
from velmora.orvix import _ir


@pytest.fixture
def restore_config():
    """The IR module's settings table, restored after the test."""
    with restored(_ir.global_config) as table:
        yield table
