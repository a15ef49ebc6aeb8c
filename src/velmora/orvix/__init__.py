"""The kernel language: IR, passes and the kernel front end.

Submodules are imported on demand; importing this package loads nothing else.
"""
