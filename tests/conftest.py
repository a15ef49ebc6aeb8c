"""Fixtures shared by every module's tests."""
import pytest

from doubles import KernelDouble


@pytest.fixture
def kernel():
    """A fresh kernel double with a new kernel's compile settings."""
    return KernelDouble()
