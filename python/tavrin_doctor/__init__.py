"""tavrin-doctor: finds what keeps the arm's USB serial link from working on the first day
(the device, permission, other programs holding it, a modem manager, scheduling, real-time
limits) and then tries the link itself. `tavrin_doctor.examine.examine` runs the checks; each
returns a `tavrin_doctor.result.CheckResult`: a `Status`, the finding in plain words, and the
fix. The package imports nothing on its own, so that `python -m tavrin_doctor.link_probe`
runs its module once."""
