"""Fixtures of the function library's tests (the kernel double lives in kernel_walk.py)."""
import pytest

from kernel_walk import kernel_of


@pytest.fixture
def walk():
    """A factory of walking kernel doubles from body text."""
    return kernel_of
