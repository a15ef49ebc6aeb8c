"""The machine-code assembler and the command-queue route."""
