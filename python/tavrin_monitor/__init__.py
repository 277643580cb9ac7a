"""A live terminal view of an arm (`tavrin-monitor`): its mode, joints, gripper, telemetry and
link health, from its device or from a recording that a control program writes. The view is
`render(snapshot)`, a pure function of a `Snapshot`, which a `Source` makes."""

from tavrin_monitor.snapshot import Axis, Gripper, Link, LinkRates, Rate, Snapshot
from tavrin_monitor.source import Source
from tavrin_monitor.view import Limits, render

__all__ = ["Axis", "Gripper", "Limits", "Link", "LinkRates", "Rate", "Snapshot", "Source",
           "render"]
