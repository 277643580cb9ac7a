"""Renders the public C++ headers into the page that holds `<!-- cpp-headers -->`: each header
of include/tavrin/usb/ in turn, each of its declarations under a heading of its own with the
comment above it as text and the declaration, member comments and all, as code. The headers
stay the one place the C++ interface is written down."""

from __future__ import annotations

import re
from pathlib import Path

from mkdocs.exceptions import PluginError

MARKER = "<!-- cpp-headers -->"
# Comments are plain text: what Markdown would take for markup is shown as written.
PROSE_ESCAPES = str.maketrans({c: "\\" + c for c in "\\*_<[]"})
NAME_PATTERNS = (
    re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:class|struct|enum\s+class|enum|union)\s+(\w+)"),
    re.compile(r"^using\s+(\w+)\s*="),
    re.compile(r"(\w+)\s*\("),  # a function: the name before its parameters
    re.compile(r"(\w+)\s*(?:=|\{|;)"),  # a constant
)


def include_dir(config) -> Path:
    return Path(config.config_file_path).resolve().parent.parent / "include"


def declaration_name(code: list[str]) -> str | None:
    first = code[0].strip()
    if first.startswith("static_assert") or first.startswith("#"):
        return None
    for pattern in NAME_PATTERNS:
        match = pattern.search(first)
        if match:
            return match.group(1)
    return None


def items(text: str) -> list[tuple[list[str], list[str]]]:
    """(comment lines, declaration lines) at namespace level, in the header's order; a comment
    that no declaration follows comes with empty code."""
    result: list[tuple[list[str], list[str]]] = []
    comment: list[str] = []
    code: list[str] = []
    depth = 0
    for line in text.splitlines():
        stripped = line.strip()
        if not code:
            if stripped.startswith(("#pragma once", "#include")) or \
                    re.match(r"^namespace [\w:]+ \{$", stripped) or \
                    re.match(r"^\}\s*// namespace", stripped):
                continue
            if stripped.startswith("//"):
                comment.append(stripped[3:] if stripped.startswith("// ") else stripped[2:])
                continue
            if not stripped:
                if comment:
                    result.append((comment, []))
                    comment = []
                continue
        code.append(line)
        bare = re.sub(r"//.*", "", line)
        depth += bare.count("{") - bare.count("}")
        ends = bare.strip().endswith((";", "}")) or stripped.startswith("#")
        if depth == 0 and ends:
            result.append((comment, code))
            comment, code = [], []
    if code or depth:
        raise PluginError(f"a declaration does not end: {code[:1]}")
    if comment:
        result.append((comment, []))
    return result


def plain(text: str) -> str:
    """The text with markup escaped outside its `code spans`."""
    parts = text.split("`")
    return "`".join(part if i % 2 else part.translate(PROSE_ESCAPES) for i, part in enumerate(parts))


def render_comment(comment: list[str]) -> list[str]:
    """Prose as paragraphs; indented lines (an example in the comment) as code."""
    out: list[str] = []
    prose: list[str] = []
    example: list[str] = []

    def flush() -> None:
        if prose:
            out.extend([plain(" ".join(prose)), ""])
            prose.clear()
        if example:
            out.extend(["```cpp", *example, "```", ""])
            example.clear()

    for line in comment:
        if line.startswith("  ") and line.strip():
            if prose:
                flush()
            example.append(line[2:])
        elif not line.strip():
            flush()
        else:
            if example:
                flush()
            prose.append(line.strip())
    flush()
    return out


def render_header(path: Path, root: Path) -> str:
    relative = path.relative_to(root).as_posix()
    out = [f"## `{relative}`", ""]
    found = items(path.read_text(encoding="utf-8"))
    if not any(code for _, code in found):
        raise PluginError(f"{relative}: no declaration found")
    for comment, code in found:
        name = declaration_name(code) if code else None
        if name:
            out += [f"### `{name}`", ""]
        if comment:
            out += render_comment(comment)
        if code:
            out += ["```cpp", *code, "```", ""]
    return "\n".join(out)


def on_page_markdown(markdown: str, page, config, files) -> str:
    if MARKER not in markdown:
        return markdown
    root = include_dir(config)
    headers = sorted((root / "tavrin" / "usb").glob("*.h"))
    if not headers:
        raise PluginError(f"no public header under {root}")
    return markdown.replace(MARKER, "\n".join(render_header(h, root) for h in headers))
