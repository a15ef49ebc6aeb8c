"""Fixtures of the core numerics tests."""
