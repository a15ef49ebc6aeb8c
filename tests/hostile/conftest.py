"""Hostile objects shared by the hostile-input tests: they run user code inside conversions and look-ups."""
