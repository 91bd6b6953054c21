"""packaging/components.tsv: the one list of what the program carries, whose
licences every package ships."""
import os

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "components.tsv")


def bundled(platform):
    """The names of the components the program for `platform` (windows, linux) carries."""
    names = []
    with open(LIST, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, platforms = line.split("\t")[:2]
            if platforms in ("both", platform):
                names.append(name)
    return names
