"""Flight recordings of a tavrin_usb Arm: load them, follow them, export and replay them."""

from ._format import NewerFormat, NotARecording, enum_labels
from .load import Recording, load_recording
from .mcap_export import export_mcap
from .replay import ReplayRefused, replay
from .tail import RecordingTail

__all__ = ["NewerFormat", "NotARecording", "Recording", "RecordingTail", "ReplayRefused",
           "enum_labels", "export_mcap", "load_recording", "replay"]
