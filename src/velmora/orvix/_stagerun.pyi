"""Type stub of velmora.orvix._stagerun (made by tools/make_stubs.py from the built module)."""
# Regenerate after changing a public name or signature: python tools/make_stubs.py

from typing import Any

__all__ = ("IRPassBase", "IRPass", "stagerun",)

class IRPassBase:
    ...

class IRPass(IRPassBase):
    def __init__(self, kernel): ...
    @classmethod
    def with_kernel(cls, kernel): ...
    def run(self, /): ...

def stagerun(kernel): ...
