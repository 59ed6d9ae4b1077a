#!/usr/bin/env python3
"""Fails when a file of a server folder includes a header of a folder above it.

The folders, ground to roof; each may include its own headers and those of the folders below.
panel/ sits beside the top and may include everything; tests/ headers are free for tests.
"""
import pathlib
import re
import sys

ORDER = ["platform", "base", "http", "logging", "config", "access", "response", "engine",
         "extensions", "admin", "server", "panel"]
RANK = {folder: i for i, folder in enumerate(ORDER)}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)


def main(root):
    root = pathlib.Path(root)
    faults = []
    for folder in ORDER:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            for match in INCLUDE.finditer(path.read_text(errors="replace")):
                target = match.group(1)
                if target == "tests":
                    continue
                if target not in RANK:
                    faults.append(f"{path.relative_to(root)}: includes from unknown folder {target}/")
                elif RANK[target] > RANK[folder]:
                    faults.append(f"{path.relative_to(root)}: {match.group(0).strip()} runs up "
                                  f"from {folder}/ to {target}/")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
