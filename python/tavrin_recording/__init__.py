"""Flight recordings of a tavrin_usb Arm: load them, follow them, export and replay them."""

from ._format import NotARecording, enum_labels
from .load import Recording, load_recording
from .mcap_export import export_mcap
from .replay import replay
from .tail import RecordingTail

__all__ = ["NotARecording", "Recording", "RecordingTail", "enum_labels", "export_mcap",
           "load_recording", "replay"]
