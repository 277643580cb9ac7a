"""The arm's words that every tool shares, stated once: its modes (`modes`), which link counters
mean a loss (`losses`), how old a status may be (`liveness`), the axes of a status (`joints`)
and how an opened arm is waited for (`connecting`). Pure Python; only `connecting` calls the
tavrin_usb module, and only through the Arm it is handed."""
