#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header against the folders' dependency order.

Each folder under src/ is one library and may include only the folders listed for it here (its own
included); the engine folders include no Qt header. The build enforces the same through each
library's include root; this check says it in words, and also catches an include that a build
without some target would not compile."""
import pathlib
import re
import sys

ENGINE = {"he3", "workspace", "morva", "pictures", "plain", "strong", "hiding"}
# What each folder may include, beyond itself. The order: he3, workspace <- morva; workspace <- pictures;
# pictures, morva <- plain <- strong <- hiding <- posix <- platform (Qt) <- the window's parts <- app; the
# command-line tool sits on posix.
_ENGINE_BELOW_POSIX = {"he3", "morva", "workspace", "pictures", "plain", "strong", "hiding"}
ALLOWED = {
    "he3": set(),
    "workspace": set(),
    "morva": {"he3"},
    "pictures": {"workspace"},
    "plain": {"he3", "morva", "workspace", "pictures"},
    "strong": {"he3", "morva", "workspace", "pictures", "plain"},
    "hiding": {"he3", "morva", "workspace", "pictures", "plain", "strong"},
    "posix": _ENGINE_BELOW_POSIX,
    "platform": _ENGINE_BELOW_POSIX | {"posix"},
    "passphrase": _ENGINE_BELOW_POSIX | {"posix", "platform"},
    "printing": _ENGINE_BELOW_POSIX | {"posix", "platform"},
    "mainwindow": _ENGINE_BELOW_POSIX | {"posix", "platform"},
    "app": _ENGINE_BELOW_POSIX | {"posix", "platform", "passphrase", "printing", "mainwindow"},
    "cli": _ENGINE_BELOW_POSIX | {"posix"},
}
# The command-line tool's picture module is the one file of the tool that uses Qt.
EXCEPTIONS = {"src/cli/qt_pictures.cpp": {"platform"}}
NO_QT = ENGINE | {"posix", "cli"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = []
    folders = sorted(p.name for p in (root / "src").iterdir() if p.is_dir())
    for folder in folders:
        if folder not in ALLOWED:
            problems.append(f"src/{folder}/: a folder with no place in the order (add it to {__file__})")
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(root).as_posix()
        folder = path.relative_to(root / "src").parts[0]
        allowed = ALLOWED.get(folder, set()) | {folder} | EXCEPTIONS.get(rel, set())
        for m in INCLUDE.finditer(path.read_text(encoding="utf-8")):
            kind, header = m.groups()
            line = path.read_text(encoding="utf-8")[: m.start()].count("\n") + 1
            if kind == '"' and "/" in header:
                target = header.split("/")[0]
                if target not in allowed:
                    problems.append(f"{rel}:{line}: {folder} must not include {header} ({target} is above it)")
            elif kind == "<" and header.startswith("Q") and folder in NO_QT and rel not in EXCEPTIONS:
                problems.append(f"{rel}:{line}: {folder} must not include the Qt header <{header}>")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the folder order")
        return 1
    print(f"folder order kept ({len(folders)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
