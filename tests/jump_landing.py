"""Checks that every "$n" jump target of a program text names the first word of a statement."""
import re

from velmora.compiler.assembler import Abi

_TARGET = re.compile(r"\$(\d+)")


def first_words(text):
    """The word index (after the header) at which each line of the text starts."""
    index, out = 0, []
    for line in text.split("\n"):
        out.append(index)
        index += Abi.parse(line).abi_count
    return out


def assert_jumps_land(text):
    """Assemble the text, and again with every "$n" replaced by a label placed before the line that starts at
    word n: the words agree only when each index target names the first word of a statement."""
    lines = text.split("\n")
    targets = {int(n) for n in _TARGET.findall(text)}
    placed, labelled = set(), []
    for line, start in zip(lines, first_words(text)):
        if start in targets and start not in placed and Abi.parse(line).abi_count:
            labelled.append(".at%d" % start)
            placed.add(start)
        labelled.append(_TARGET.sub(lambda m: ".at" + m.group(1), line.split("#")[0]))
    assert targets <= placed, "jump targets inside a statement or past the program: %s" % sorted(targets - placed)
    words = Abi.compile(text)
    assert words == Abi.compile("\n".join(labelled))
    return words
