"""Type stub of velmora.orvix._optimizations (made by tools/make_stubs.py from the built module)."""
# Regenerate after changing a public name or signature: python tools/make_stubs.py

from typing import Any

__all__ = ["BaseOptimizer", "JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"]

class BaseOptimizer:
    def optimize_ir(self, /, ir_list): ...

class JumpImmOptimizer(BaseOptimizer):
    def optimize_ir(self, /, ir_list): ...

class PlyiAmpOptimizer(BaseOptimizer):
    def optimize_ir(self, /, ir_list): ...

class PlayDDROptimizer(BaseOptimizer):
    DEFAULT_MAX_NOP_COUNT: int
    MAX_NOP_MAP: dict
    enable: bool
    def optimize_ir(self, /, ir_list, **kwargs): ...
