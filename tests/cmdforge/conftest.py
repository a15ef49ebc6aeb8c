"""Doubles and fixtures of the command-queue assembler tests."""
