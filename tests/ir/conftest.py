"""Doubles and fixtures of the IR module tests (shared ones live in ir_support.py)."""
import pytest

from velmora.orvix import _ir


@pytest.fixture
def restore_config():
    """The IR module's settings table, restored after the test."""
    saved = dict(_ir.global_config)
    yield _ir.global_config
    _ir.global_config.clear()
    _ir.global_config.update(saved)
