"""Fixtures of the translator tests (list builders live in tr_lists.py)."""
import pytest

from velmora.orvix._translate import NormalTranslator, PlayDDRTranslator


@pytest.fixture
def normal():
    return NormalTranslator()


@pytest.fixture
def ddr():
    return PlayDDRTranslator()
