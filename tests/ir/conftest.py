"""Doubles and fixtures of the IR module tests (shared ones live in ir_support.py)."""
