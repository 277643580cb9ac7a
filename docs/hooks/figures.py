"""Draws the side-by-side benchmark's tables from its JSON records. A page line

    <!-- side-by-side: RUN [RUN...] -->           the first run in full, the others as columns
    <!-- side-by-side compact: RUN [RUN...] -->   every run as a column

becomes a table of the named runs of bench/side_by_side/figures.json (the records that
`side_by_side.py --json PATH` writes, with the date and machine of each run), followed by the
date, machine and conditions of each. A run or file that is missing fails the build."""

from __future__ import annotations

import json
import re
from pathlib import Path

from mkdocs.exceptions import PluginError

MARKER = re.compile(r"^<!-- side-by-side( compact)?: ([\w\- ]+) -->$", re.MULTILINE)
UNITS = {"us": "µs", "% core": "% of a core", "%": "%", "calls": "calls"}


def figures_file(config) -> Path:
    return Path(config.config_file_path).resolve().parent.parent / "bench" / "side_by_side" / \
        "figures.json"


def fmt(value: float | None) -> str:
    # As side_by_side.py prints them.
    if value is None:
        return ""
    return f"{value:.3g}" if abs(value) < 100 else f"{value:.0f}"


def cell(figure: dict | None) -> str:
    """ours / peer / floor (ours/peer), leaving out what the run did not give."""
    if figure is None:
        return ""
    values = [fmt(figure.get(k)) for k in ("ours", "peer", "floor") if figure.get(k) is not None]
    text = " / ".join(values)
    if figure.get("ratio") is not None:
        text = f"{text} ({fmt(figure['ratio'])})" if text else fmt(figure["ratio"])
    return text


def label(figure: dict) -> str:
    unit = UNITS.get(figure["unit"], figure["unit"])
    return f"{figure['name']} ({unit})" if unit else figure["name"]


def describe(run: dict) -> str:
    m = run["machine"]
    machine = m.get("description") or f"{m['cpu']}, {m['cores']} cores"
    details = [f"kernel {m['kernel']}" if m.get("kernel") else "",
               f"Python {m['python']}" if m.get("python") else "",
               f"NumPy {m['numpy']}" if m.get("numpy") else ""]
    details = ", ".join(d for d in details if d)
    setting = f"{run.get('load', 0)} busy process(es)"
    if run.get("realtime_priority"):
        setting += f", realtime_priority {run['realtime_priority']}"
    extra = f"; {run['conditions']}" if run.get("conditions") else ""
    return (f"*{run['label']}*: {run['date']}, {machine}"
            + (f" ({details})" if details else "") + f"; {setting}{extra}.")


def table(runs: list[dict], compact: bool) -> str:
    names: list[str] = []
    labels: dict[str, str] = {}
    for run in runs:
        for figure in run["figures"]:
            if figure["name"] not in labels:
                names.append(figure["name"])
                labels[figure["name"]] = label(figure)
    by_name = [{f["name"]: f for f in run["figures"]} for run in runs]
    if compact:
        head = ["figure"] + [r["label"] for r in runs]
        rows = [[labels[n]] + [cell(figs.get(n)) for figs in by_name] for n in names]
    else:
        head = ["figure", "ours", "peer", "ours/peer", "floor"] + [r["label"] for r in runs[1:]]
        rows = []
        for n in names:
            first = by_name[0].get(n, {})
            rows.append([labels[n]]
                        + [fmt(first.get(k)) for k in ("ours", "peer", "ratio", "floor")]
                        + [cell(figs.get(n)) for figs in by_name[1:]])
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines + [""] + ["- " + describe(r) for r in runs])


def on_page_markdown(markdown: str, page, config, files) -> str:
    if "<!-- side-by-side" not in markdown:
        return markdown
    path = figures_file(config)
    try:
        runs = {run["name"]: run for run in json.loads(path.read_text(encoding="utf-8"))["runs"]}
    except (OSError, ValueError, KeyError) as error:
        raise PluginError(f"{path}: {error}") from error

    def render(match: re.Match) -> str:
        wanted = match.group(2).split()
        missing = [name for name in wanted if name not in runs]
        if missing:
            raise PluginError(f"{page.file.src_path}: no run {', '.join(missing)} in {path}")
        return table([runs[name] for name in wanted], compact=bool(match.group(1)))

    return MARKER.sub(render, markdown)
