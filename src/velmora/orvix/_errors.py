"""Errors that the checkers report and the kernel raises."""

__all__ = ["TimingError", "PlayError", "CaptureError"]


class TimingError(Exception):
    def __init__(self, msg):
        super().__init__(msg)


class PlayError(Exception):
    def __init__(self, msg):
        super().__init__(msg)


class CaptureError(Exception):
    def __init__(self, msg):
        super().__init__(msg)
