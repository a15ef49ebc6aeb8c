"""Doubles and fixtures of the assembler tests (shared ones live in asm_helpers.py)."""
