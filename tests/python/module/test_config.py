"""Config: defaults and the conversions of its properties."""

from datetime import timedelta
from fractions import Fraction

import pytest

from tavrin_usb import Config

PROPERTY_DOCS = {
    "device": "Serial device path (default '/dev/ttyACM0')",
    "baud_rate": "Baud rate (default 115200)",
    "session_timeout_ms": "Per-request timeout in milliseconds (default 500)",
    "max_retries": "Max retries per request (default 3)",
    "realtime_priority": ("Real-time (SCHED_FIFO) priority of the I/O thread, the worker one "
                          "below; 0 = off (default), 1..99 where the process may use it"),
    "auto_reconnect": "Reopen the device every 200 ms after it goes away (default False)",
    "exclusive": "connect() locks the device to this arm, and fails with 'Device or resource "
                 "busy' naming the holder where another program has it; False opens it beside "
                 "that program, for a reader that must share (default True)",
    "raise_errors": "Service requests raise a TavrinError saying why they failed instead of "
                    "returning False or zeros (default False)",
}


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatSubclass(float):
    pass


class TimedeltaSubclass(timedelta):
    pass


def test_defaults():
    config = Config()
    assert config.device == "/dev/ttyACM0"
    assert config.baud_rate == 115200
    assert config.session_timeout_ms == timedelta(milliseconds=500)
    assert config.max_retries == 3
    assert config.realtime_priority == 0
    assert config.auto_reconnect is False
    assert config.exclusive is True
    assert config.raise_errors is False


def test_properties_in_order_with_docstrings():
    names = [name for name in vars(Config) if not name.startswith("_")]
    assert names == list(PROPERTY_DOCS)
    for name, doc in PROPERTY_DOCS.items():
        assert getattr(Config, name).__doc__ == doc


@pytest.mark.parametrize(
    ("value", "stored"),
    [
        (0.25, timedelta(milliseconds=250)),
        (0.0015, timedelta(milliseconds=1)),
        (-0.0015, timedelta(milliseconds=-1)),
        (FloatSubclass(2.0), timedelta(seconds=2)),
        (timedelta(microseconds=1500), timedelta(milliseconds=1)),
        (timedelta(microseconds=-1500), timedelta(milliseconds=-1)),
        (timedelta(days=-1, microseconds=999), timedelta(days=-1, milliseconds=1)),
        (timedelta(days=2, seconds=3, microseconds=4999), timedelta(days=2, seconds=3,
                                                                    milliseconds=4)),
        (TimedeltaSubclass(milliseconds=7), timedelta(milliseconds=7)),
        (timedelta(0), timedelta(0)),
    ],
    ids=["float", "float_truncated", "negative_float_truncated_toward_zero", "float_subclass",
         "timedelta_truncated", "negative_timedelta_truncated_toward_zero",
         "minus_one_day_plus_999us", "days_seconds_microseconds", "timedelta_subclass", "zero"],
)
def test_session_timeout_accepts_timedelta_and_float_seconds(value, stored):
    config = Config()
    config.session_timeout_ms = value
    assert config.session_timeout_ms == stored
    assert type(config.session_timeout_ms) is timedelta


@pytest.mark.parametrize(
    "value",
    [500, True, "0.5", None, Fraction(1, 2), float("nan"), float("inf")],
    ids=["int", "bool", "str", "none", "fraction", "nan", "infinity"],
)
def test_session_timeout_refuses_everything_else_and_keeps_the_value(value):
    config = Config()
    with pytest.raises(TypeError):
        config.session_timeout_ms = value
    assert config.session_timeout_ms == timedelta(milliseconds=500)


@pytest.mark.parametrize("name", ["baud_rate", "max_retries"])
@pytest.mark.parametrize(
    ("value", "stored"),
    [(9600, 9600), (-1, -1), (0, 0), (2**31 - 1, 2**31 - 1), (-(2**31), -(2**31)),
     (Index(57600), 57600), (True, 1)],
    ids=["int", "negative", "zero", "int32_max", "int32_min", "index_protocol", "bool"],
)
def test_int32_fields_store_any_int32(name, value, stored):
    config = Config()
    setattr(config, name, value)
    assert getattr(config, name) == stored


@pytest.mark.parametrize("name", ["baud_rate", "max_retries"])
@pytest.mark.parametrize(
    "value",
    [9600.0, 2**31, -(2**31) - 1, "9600", None],
    ids=["float", "above_int32", "below_int32", "str", "none"],
)
def test_int32_fields_refuse_floats_and_out_of_range(name, value):
    config = Config()
    before = getattr(config, name)
    with pytest.raises(TypeError):
        setattr(config, name, value)
    assert getattr(config, name) == before


@pytest.mark.parametrize("value", [0, 1, 99], ids=["off", "lowest", "highest"])
def test_realtime_priority_takes_off_and_the_real_time_range(value):
    config = Config()
    config.realtime_priority = value
    assert config.realtime_priority == value


@pytest.mark.parametrize(
    ("value", "error"),
    [(-1, ValueError), (100, ValueError), (2**31, TypeError), (1.0, TypeError)],
    ids=["negative", "above_99", "above_int32", "float"],
)
def test_realtime_priority_refuses_values_outside_it_and_keeps_the_value(value, error):
    config = Config()
    config.realtime_priority = 5
    with pytest.raises(error):
        config.realtime_priority = value
    assert config.realtime_priority == 5


@pytest.mark.parametrize(
    ("value", "read_back"),
    [
        ("/dev/ttyUSB3", "/dev/ttyUSB3"),
        ("/dev/caf\u00e9", "/dev/caf\u00e9"),
        (b"/dev/caf\xc3\xa9", "/dev/caf\u00e9"),
        (bytearray(b"/dev/pts/9"), "/dev/pts/9"),
        (b"", ""),
    ],
    ids=["str", "str_non_ascii", "utf8_bytes", "bytearray", "empty_bytes"],
)
def test_device_takes_str_bytes_and_bytearray(value, read_back):
    config = Config()
    config.device = value
    assert config.device == read_back


def test_device_holding_invalid_utf8_fails_to_read():
    config = Config()
    config.device = b"/dev/\xff\xfe"
    with pytest.raises(UnicodeDecodeError):
        _ = config.device


@pytest.mark.parametrize("value", [None, 5, "\ud800"], ids=["none", "int", "lone_surrogate"])
def test_device_refuses_non_strings(value):
    config = Config()
    with pytest.raises(TypeError):
        config.device = value
    assert config.device == "/dev/ttyACM0"


def test_config_takes_no_arguments():
    with pytest.raises(TypeError):
        Config(device="/dev/ttyUSB0")


@pytest.mark.parametrize("name", ["auto_reconnect", "exclusive", "raise_errors"])
def test_switches_take_booleans_only(name):
    config = Config()
    for value in (True, False):
        setattr(config, name, value)
        assert getattr(config, name) is value
    with pytest.raises(TypeError):
        setattr(config, name, "yes")
    assert getattr(config, name) is False
