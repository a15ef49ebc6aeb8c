"""The instruction lines of a program text, for tests that compare layouts line by line."""


def program_lines(text):
    """The instruction lines of a program text, comments left out, a stretch of k no-operations as 'nop*k'."""
    out = []
    for line in text.split("\n"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        if line == "nop" and out and out[-1].startswith("nop"):
            out[-1] = f"nop*{int(out[-1][4:] or 1) + 1}"
        else:
            out.append(line)
    return [x if x != "nop*" else "nop" for x in out]
