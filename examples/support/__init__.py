"""What the example scripts share (printing, simulating, plotting): no example itself."""
