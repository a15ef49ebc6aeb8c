"""Every array assemble() returns is a new array that owns its memory: keeping one keeps only its own bytes,
it can be resized, and no two arrays of one call or of two calls share memory."""
import itertools

import numpy as np
import pytest

from cmdq_lists import own, program, sub
from velmora.compiler import cmdforge as cf


def arrays_of(result):
    return [(name, ad, arr) for name, mapping in zip(("envelopes", "drive", "probe"), result)
            for ad, arr in mapping.items()]


@pytest.fixture(params=["own records", "subclass records", "fresh"])
def assembler(request):
    a = cf.Assembler()
    if request.param != "fresh":
        make = own if request.param == "own records" else sub
        for i, da in enumerate([3, 4, 12]):
            a.set_chnl_cmdq(da, program(make, i))
    return a


@pytest.mark.parametrize("call", ["first call", "later call"])
def test_each_array_owns_its_memory(assembler, call):
    result = assembler.assemble()
    if call == "later call":
        result = assembler.assemble()
    for name, ad, arr in arrays_of(result):
        assert arr.flags.owndata and arr.base is None, (name, ad)
        assert arr.flags.writeable and arr.flags.c_contiguous, (name, ad)


def test_a_probe_array_kept_alone_holds_only_its_words(assembler):
    result = assembler.assemble()
    for ad, arr in result[2].items():
        n = arr.size
        arr.resize(n + 4, refcheck=False)
        assert arr.size == n + 4 and arr.flags.owndata


def test_no_two_arrays_share_memory(assembler):
    first = arrays_of(assembler.assemble())
    second = arrays_of(assembler.assemble())
    for (n1, a1, x), (n2, a2, y) in itertools.combinations(first + second, 2):
        if x.size and y.size:
            assert not np.shares_memory(x, y), (n1, a1, n2, a2)


def test_writing_into_a_result_changes_no_later_result(assembler):
    first = assembler.assemble()
    expected = [{ad: arr.copy() for ad, arr in mapping.items()} for mapping in first]
    for _, _, arr in arrays_of(first):
        arr[...] = 7
    for got, want in zip(assembler.assemble(), expected):
        for ad in want:
            assert np.array_equal(got[ad], want[ad])
