"""Fixtures of the kernel front end's tests (the doubles are in kernel_support.py)."""
import pytest

from kernel_support import FakeSimulator, kernel_module


@pytest.fixture
def kmod():
    """The kernel module."""
    return kernel_module


@pytest.fixture
def fake_simulator():
    """The simulator double's class, with a fresh record of the instances made."""
    FakeSimulator.made = []
    return FakeSimulator
