"""Fixtures of the checker tests: the IR classes in both flavours (the package's own and users' subclasses)."""
import pytest

from checkers_support import OWN, SUB


@pytest.fixture(params=[OWN, SUB], ids=["own", "sub"])
def ir(request):
    """Constructors of IR instructions; every test that takes it runs on both read paths."""
    return request.param
