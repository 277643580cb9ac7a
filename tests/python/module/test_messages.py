"""The Python message table against the library's catalogue, row by row."""

import re

from messages import CATALOGUE, Kind, Message
from repo import REPO

ROW = re.compile(r'\{(0x[0-9A-Fa-f]+), "(\w+)", (\d+), (true|false), MessageKind::(\w+), '
                 r'(0x[0-9A-Fa-f]+|0)\}')


def library_catalogue() -> list[Message]:
    text = (REPO / "src" / "protocol" / "catalogue.h").read_text()
    body = text[text.index("kCatalogue{{"):]
    return [
        Message(int(command_id, 16), name, int(size), carries == "true",
                Kind[re.sub(r"(?<!^)(?=[A-Z])", "_", kind).upper()], int(response, 16))
        for command_id, name, size, carries, kind, response in ROW.findall(body)
    ]


def test_every_message_matches_the_library_catalogue():
    library = library_catalogue()
    assert library, "no catalogue rows found in catalogue.h"
    assert list(CATALOGUE) == library
