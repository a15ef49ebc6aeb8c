"""Errors that the checkers report and the kernel raises."""

__all__ = ["TimingError", "PlayError", "CaptureError"]


class TimingError(Exception):
    """An instruction's timing breaks the instrument's rules."""

    def __init__(self, msg):
        super().__init__(msg)


class PlayError(Exception):
    """A play instruction cannot be played as given."""

    def __init__(self, msg):
        super().__init__(msg)


class CaptureError(Exception):
    """A capture instruction cannot be captured as given."""

    def __init__(self, msg):
        super().__init__(msg)
