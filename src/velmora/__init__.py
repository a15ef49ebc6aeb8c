"""velmora: compiler tool chain for the real-time sequencer of a multi-channel waveform instrument."""

__version__ = "0.1.0"
