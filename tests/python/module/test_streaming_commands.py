"""Streaming commands: argument conversion, refusals and the frames that reach the wire."""

import struct

import numpy as np
import pytest

from conftest import make_config
from tavrin_usb import Arm

MIT_HEADER = bytes.fromhex("a5 7f 00 00 73 01 63")
POSVEL_HEADER = bytes.fromhex("a5 33 00 00 f9 06 63")
VELOCITY_HEADER = bytes.fromhex("a5 1b 00 00 48 07 63")
HYBRID_HEADER = bytes.fromhex("a5 4b 00 00 33 08 63")
GRIPPER_HEADER = bytes.fromhex("a5 1b 00 00 48 05 63")
EMERGENCY_STOP = bytes.fromhex("a5 01 00 00 68 03 63 00 4f d5")

FIRST_DT_US = 1000  # the first command after construction has no predecessor


def f32(values) -> bytes:
    return struct.pack(f"<{len(values)}f", *values)


def joint(base: float) -> list[float]:
    return [base + i for i in range(6)]


def mit_args(**overrides):
    args = {"q": joint(0.5), "dq": joint(10.5), "tau": joint(20.5), "kp": joint(30.5),
            "kd": joint(40.5)}
    args.update(overrides)
    return args


def mit_payload(control_mode: int) -> bytes:
    values = joint(0.5) + joint(10.5) + joint(20.5) + joint(30.5) + joint(40.5)
    return f32(values) + struct.pack("<IHB", FIRST_DT_US, 0, control_mode)


def written_payload(stand_in, header: bytes) -> bytes:
    frame = stand_in.expect_frame()
    assert frame.raw[:7] == header
    return frame.payload


def test_mit_command_from_lists_sends_control_mode_1(arm, stand_in):
    assert arm.send_mit_command(**mit_args()) is None
    assert written_payload(stand_in, MIT_HEADER) == mit_payload(control_mode=1)


def test_mit_command_takes_positional_arguments_and_a_control_mode(arm, stand_in):
    args = mit_args()
    arm.send_mit_command(args["q"], args["dq"], args["tau"], args["kp"], args["kd"], 0x07)
    assert written_payload(stand_in, MIT_HEADER) == mit_payload(control_mode=0x07)


VECTOR_FORMS = [
    (lambda v: np.array(v, dtype=np.float32), "float32_array"),
    (lambda v: np.array(v, dtype=np.float64) + 0.1, "float64_array"),
    (lambda v: np.array(v, dtype=np.int64), "int64_array"),
    (lambda v: list(v) + [99.0], "seven_elements"),
    (lambda v: np.repeat(np.array(v, dtype=np.float32), 2)[::2], "strided_view"),
    (lambda v: np.asfortranarray(np.array(v, dtype=np.float64)), "fortran_order"),
    (lambda v: tuple(v), "tuple"),
    # Lists of plain numbers are read without NumPy; the values must be NumPy's all the same.
    (lambda v: [int(x) if i % 2 else x + 0.1 for i, x in enumerate(v)], "ints_and_floats"),
    (lambda v: [x / 3.0 for x in v], "rounded_to_float32"),
    (lambda v: [2**53 + 1, -(2**60)] + list(v)[2:], "ints_beyond_a_double"),
    (lambda v: [1e300, float("nan"), float("-inf")] + list(v)[3:], "beyond_float32"),
]


@pytest.mark.parametrize("form", [f for f, _ in VECTOR_FORMS], ids=[i for _, i in VECTOR_FORMS])
def test_mit_command_converts_any_numeric_sequence_to_float32(arm, stand_in, form):
    bases = {"q": 1, "dq": 11, "tau": 21, "kp": 31, "kd": 41}
    args = {name: form(joint(base)) for name, base in bases.items()}
    arm.send_mit_command(**args)
    expected = b"".join(f32(np.asarray(args[name], dtype=np.float32)[:6].tolist())
                        for name in bases)
    assert written_payload(stand_in, MIT_HEADER)[:120] == expected


def no_joint_command_reached_the_library(arm, stand_in) -> None:
    """The joint commands share one counter: a marker sent now must carry seq 0."""
    arm.send_velocity_command(joint(0.0))
    assert written_payload(stand_in, VELOCITY_HEADER)[24:] == bytes.fromhex("3f 00 00")


SHORT = [1.0] * 5
ROW = np.zeros((1, 6), dtype=np.float32)
SCALAR = np.array(1.0, dtype=np.float32)
WORDS = ["a", "b", "c", "d", "e", "f"]

LENGTH_ERRORS = [
    ("send_mit_command", mit_args(q=SHORT, kd=[1.0] * 4), "kd"),
    ("send_mit_command", mit_args(q=SHORT, dq=SHORT, tau=SHORT, kp=SHORT), "kp"),
    ("send_mit_command", mit_args(q=SHORT, dq=SHORT, tau=SHORT), "tau"),
    ("send_mit_command", mit_args(q=SHORT, dq=SHORT), "dq"),
    ("send_mit_command", mit_args(q=SHORT), "q"),
    ("send_mit_command", mit_args(tau=ROW), "tau"),
    ("send_mit_command", mit_args(dq=SCALAR), "dq"),
    ("send_mit_command", mit_args(kp=2.0), "kp"),
    ("send_mit_command", mit_args(kd=[]), "kd"),
    ("send_mit_command", mit_args(dq=None), "dq"),
    ("send_mit_command", mit_args(q=[1.0, 2.0, 3.0]), "q"),
    ("send_mit_command", mit_args(kd=(1.0, 2.0, 3.0)), "kd"),
    ("send_mit_command", mit_args(tau=(1, 2, 3, 4, 5)), "tau"),
    ("send_posvel_command", {"q": SHORT, "dq": SHORT}, "dq"),
    ("send_posvel_command", {"q": SHORT, "dq": joint(0)}, "q"),
    ("send_velocity_command", {"dq": ROW}, "dq"),
    ("send_hybrid_command", {"q": SHORT, "dq_limit": SHORT, "current_limit_norm": SHORT},
     "current_limit_norm"),
    ("send_hybrid_command", {"q": SHORT, "dq_limit": SHORT, "current_limit_norm": joint(0)},
     "dq_limit"),
    ("send_hybrid_command", {"q": SHORT, "dq_limit": joint(0), "current_limit_norm": joint(0)},
     "q"),
]


@pytest.mark.parametrize(
    ("method", "args", "name"), LENGTH_ERRORS,
    ids=["mit_kd_first", "mit_kp_second", "mit_tau_third", "mit_dq_fourth", "mit_q_last",
         "mit_row_array", "mit_zero_dim_array", "mit_plain_number", "mit_empty",
         "mit_none_is_a_nan_scalar", "mit_three_element_list", "mit_three_element_tuple",
         "mit_five_int_tuple",
         "posvel_dq_first", "posvel_q", "velocity_row_array", "hybrid_current_limit_first",
         "hybrid_dq_limit_second", "hybrid_q_last"],
)
def test_wrong_shape_names_the_first_failing_vector_and_sends_nothing(arm, stand_in, method,
                                                                       args, name):
    with pytest.raises(RuntimeError) as error:
        getattr(arm, method)(**args)
    assert str(error.value) == f"{name} must be a 1D array of length >= 6"
    no_joint_command_reached_the_library(arm, stand_in)


CONVERSION_ERRORS = [
    ("send_mit_command", mit_args(q=WORDS)),
    ("send_mit_command", mit_args(control_mode=256)),
    ("send_mit_command", mit_args(control_mode=-1)),
    ("send_mit_command", mit_args(control_mode=1.0)),
    ("send_mit_command", mit_args(control_mode="1")),
    ("send_mit_command", {"q": joint(0)}),
    ("send_mit_command", mit_args(gain=1)),
    ("send_posvel_command", {"q": joint(0), "dq": joint(0), "enabled_mask": 1.0}),
    ("send_velocity_command", {"dq": joint(0), "enabled_mask": 256}),
    ("send_hybrid_command", {"q": joint(0), "dq_limit": joint(0),
                             "current_limit_norm": joint(0), "enabled_mask": -1}),
    ("send_hybrid_command", {"q": WORDS, "dq_limit": joint(0), "current_limit_norm": joint(0)}),
]


@pytest.mark.parametrize(
    ("method", "args"), CONVERSION_ERRORS,
    ids=["mit_non_numeric_strings", "mit_control_mode_256", "mit_control_mode_-1",
         "mit_control_mode_float", "mit_control_mode_str", "mit_missing_arguments",
         "mit_unexpected_keyword", "posvel_enabled_mask_float", "velocity_enabled_mask_256",
         "hybrid_enabled_mask_-1", "hybrid_non_numeric_strings"],
)
def test_unconvertible_argument_raises_type_error_and_sends_nothing(arm, stand_in, method, args):
    with pytest.raises(TypeError):
        getattr(arm, method)(**args)
    no_joint_command_reached_the_library(arm, stand_in)


@pytest.mark.parametrize(
    ("kwargs", "mask_byte"),
    [({}, 0x3F), ({"enabled_mask": 0}, 0x00), ({"enabled_mask": 0x15}, 0x15),
     ({"enabled_mask": 0xFF}, 0x3F)],
    ids=["default_all_joints", "zero", "some_joints", "upper_bits_dropped"],
)
def test_posvel_command(arm, stand_in, kwargs, mask_byte):
    assert arm.send_posvel_command(joint(1.5), np.array(joint(-7.5)), **kwargs) is None
    payload = written_payload(stand_in, POSVEL_HEADER)
    assert payload == f32(joint(1.5) + joint(-7.5)) + bytes([mask_byte, 0, 0])


@pytest.mark.parametrize(
    ("kwargs", "mask_byte"), [({}, 0x3F), ({"enabled_mask": 0}, 0x00)],
    ids=["default_all_joints", "zero"],
)
def test_velocity_command(arm, stand_in, kwargs, mask_byte):
    assert arm.send_velocity_command(dq=joint(-2.25), **kwargs) is None
    assert written_payload(stand_in, VELOCITY_HEADER) == f32(joint(-2.25)) + bytes(
        [mask_byte, 0, 0])


def test_hybrid_command_with_clamped_limits(arm, stand_in):
    dq_limit = [-1.0, 250.0, 0.0, 100.0, 50.5, 3.0]
    current = [1.5, -0.5, 0.25, 1.0, 0.0, 0.75]
    assert arm.send_hybrid_command(joint(0.5), dq_limit, current, enabled_mask=3) is None
    assert written_payload(stand_in, HYBRID_HEADER) == (
        f32(joint(0.5)) + f32([0.0, 100.0, 0.0, 100.0, 50.5, 3.0])
        + f32([1.0, 0.0, 0.25, 1.0, 0.0, 0.75]) + bytes([0x03, 0, 0]))


def test_joint_commands_share_one_counter(arm, stand_in):
    arm.send_posvel_command(joint(0), joint(0))
    assert written_payload(stand_in, POSVEL_HEADER)[-2:] == bytes.fromhex("00 00")
    arm.send_hybrid_command(joint(0), joint(0), joint(0))
    assert written_payload(stand_in, HYBRID_HEADER)[-2:] == bytes.fromhex("01 00")


class Number:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


def test_gripper_command_rounds_scalars_to_float32(arm, stand_in):
    assert arm.send_gripper_command(0.1, -2, Number(1e-46), np.float64(3.4e38), True) is None
    payload = written_payload(stand_in, GRIPPER_HEADER)
    assert payload == (struct.pack("<5f", 0.1, -2.0, 0.0, 3.4e38, 1.0)
                       + struct.pack("<IHB", FIRST_DT_US, 0, 1))


def test_gripper_command_takes_keywords_and_a_control_mode(arm, stand_in):
    arm.send_gripper_command(kd=5.0, kp=4.0, tau=3.0, dq=2.0, q=1.0, control_mode=3)
    assert written_payload(stand_in, GRIPPER_HEADER) == (
        struct.pack("<5f", 1.0, 2.0, 3.0, 4.0, 5.0) + struct.pack("<IHB", FIRST_DT_US, 0, 3))


@pytest.mark.parametrize(
    "args",
    [(0.0, 0.0, 0.0, 0.0, "x"), (0.0, 0.0, 0.0, 0.0, None), (0.0, 0.0, 0.0, 0.0, 0.0, 256),
     (0.0, 0.0, 0.0, 0.0, 0.0, 1.0), (0.0, 0.0, 0.0, 0.0)],
    ids=["str_scalar", "none_scalar", "control_mode_256", "control_mode_float",
         "missing_argument"],
)
def test_gripper_command_refusal_sends_nothing(arm, stand_in, args):
    with pytest.raises(TypeError):
        arm.send_gripper_command(*args)
    # The gripper has a counter of its own: a marker sent now must carry seq 0.
    arm.send_gripper_command(0.0, 0.0, 0.0, 0.0, 0.0)
    assert written_payload(stand_in, GRIPPER_HEADER)[24:26] == bytes.fromhex("00 00")


def test_emergency_stop(arm, stand_in):
    assert arm.emergency_stop() is None
    assert stand_in.expect_frame().raw == EMERGENCY_STOP


def test_commands_before_connect_go_out_after_it(stand_in):
    arm = Arm(make_config(stand_in.device))
    arm.send_mit_command(**mit_args())
    arm.emergency_stop()
    assert arm.connect()
    assert stand_in.expect_frame().raw == EMERGENCY_STOP
    assert written_payload(stand_in, MIT_HEADER) == mit_payload(control_mode=1)
    arm.disconnect()
