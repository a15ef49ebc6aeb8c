"""Test doubles shared by every module's tests: the kernel object the IR and the passes read."""

DEFAULT_COMPILE_PARAMS = {"trig_align_time": 11, "ddr_play_bwidth": 2, "da_srate": 8e9, "ad_srate": 8e9,
                          "base_clock": 3.2e-8, "target_chnl_type": "da"}


class KernelDouble:
    """The members of a kernel that the IR, the rules and the pass runner read, with a new kernel's settings.

    `with_error` records every call and raises nothing; `errors` holds what it was given.
    """

    def __init__(self, instruction_list=(), drop=(), pass_params=None, **params):
        self.instruction_list = list(instruction_list)
        self.compile_params = dict(DEFAULT_COMPILE_PARAMS)
        self.compile_params.update(params)
        for key in drop:
            del self.compile_params[key]
        self.pass_params = {} if pass_params is None else pass_params
        self.instr_target_map = {}
        self.errors = []

    def with_error(self, entries):
        self.errors.append(entries)
