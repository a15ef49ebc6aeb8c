"""Fixtures of the tests that follow a program from kernel to machine words."""
