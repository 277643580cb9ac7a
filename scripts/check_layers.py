#!/usr/bin/env python3
"""Fails when a source folder includes a folder above it, or asks which platform it is on.

The library's folders depend one way, top to bottom:
python/ -> src/arm/ -> src/recording/ -> src/link/ -> src/requests/ -> src/protocol/ and
src/serial/ -> src/os/. src/recording/, the flight recorder, is fed by the arm through a narrow
sink; nothing below the arm includes it.
src/os/, the operating system's calls, is at the bottom: any folder may use it, and it uses none.
Platform conditionals (_WIN32, __linux__) stand only in src/os/ and src/serial/.
The public headers under include/ may include only each other. Beside the library, sim/
speaks the wire through src/protocol/ alone, with the wire's public headers; bench/ uses the
public headers, sim/, the test support (whose seams reach what the public interface hides) and the
protocol layer, never the rest of src/.
"""
import pathlib
import re
import sys

# Rank of each folder: a file may include folders of a lower or equal rank only.
# protocol and serial share a rank but are independent of each other.
RANKS = {"os": -1, "protocol": 0, "serial": 0, "requests": 1, "link": 2, "recording": 3, "arm": 4,
         "python": 5}
INDEPENDENT = {("protocol", "serial"), ("serial", "protocol")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
PLATFORM_CONDITIONAL = re.compile(r"^\s*#\s*(?:if|ifdef|ifndef|elif)\b.*\b(_WIN32|__linux__)\b",
                                  re.MULTILINE)
PLATFORM_FOLDERS = {"os", "serial"}


def folder_of_include(path: str) -> str | None:
    head = path.split("/", 1)[0]
    if head in RANKS:
        return head
    if path.startswith("tavrin/usb/"):
        return "public"
    return None


def library_sources(root: pathlib.Path):
    sources = [(p, p.parent.name) for p in (root / "src").rglob("*") if p.suffix in (".h", ".cpp")]
    sources += [(p, "python") for p in (root / "python").glob("*") if p.suffix in (".h", ".cpp")]
    sources += [(p, "public") for p in (root / "include").rglob("*.h")]
    return sources


def violations(root: pathlib.Path):
    for path, folder in library_sources(root):
        for included in INCLUDE.findall(path.read_text()):
            target = folder_of_include(included)
            if target is None or target == folder:
                continue
            if folder == "public":
                yield path, included, "public headers include only public headers"
            elif target == "public":
                continue
            elif (folder, target) in INDEPENDENT or RANKS[target] > RANKS[folder]:
                yield path, included, f"{folder}/ may not include {target}/"


def platform_violations(root: pathlib.Path):
    for path, folder in library_sources(root):
        if folder in PLATFORM_FOLDERS:
            continue
        for name in PLATFORM_CONDITIONAL.findall(path.read_text()):
            yield path, name


# The public headers that hold the wire's own records and codes, which the simulator shares.
WIRE_HEADERS = {f"tavrin/usb/{name}.h" for name in (
    "arm_status", "gripper_status", "motor_feedback", "motor_control_mode", "refusal_status",
    "session_error", "wire_record")}


def sim_allows(included: str) -> bool:
    return included.startswith(("sim/", "protocol/")) or included in WIRE_HEADERS


def bench_allows(path: pathlib.Path, bench: pathlib.Path, included: str) -> bool:
    if included.startswith(("tavrin/usb/", "sim/", "support/", "protocol/")):
        return True
    return (path.parent / included).is_file() or (bench / included).is_file()


def tool_violations(root: pathlib.Path):
    for path in (p for p in (root / "sim").rglob("*") if p.suffix in (".h", ".cpp")):
        for included in INCLUDE.findall(path.read_text()):
            if not sim_allows(included):
                yield path, included, "sim/ includes only protocol/, the wire's public headers and sim/"
    bench = root / "bench"
    for path in (p for p in bench.rglob("*") if p.suffix in (".h", ".cpp")):
        for included in INCLUDE.findall(path.read_text()):
            if not bench_allows(path, bench, included):
                yield path, included, ("bench/ includes only the public headers, sim/, "
                                       "support/, protocol/ and its own files")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(violations(root)) + list(tool_violations(root))
    for path, included, why in found:
        print(f"{path.relative_to(root)}: includes \"{included}\": {why}")
    platform_specific = list(platform_violations(root))
    for path, name in platform_specific:
        print(f"{path.relative_to(root)}: tests {name}: only src/os/ and src/serial/ may")
    if found or platform_specific:
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
