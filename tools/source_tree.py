"""What the include checks share: the project's C++ sources, small made-up trees for
their self-tests, and the command line around a check."""

import os
import sys

# Folders that hold no sources of the project: hidden ones, build trees, fuzz corpora, test data.
SKIP_DIRS = ("corpus", "data")


def default_root():
    """The tree this script lies in."""
    return os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def sources(root):
    """Every C++ source and header under root, as paths relative to it."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build")) and d not in SKIP_DIRS]
        for name in filenames:
            if name.endswith((".h", ".hpp", ".cpp")):
                found.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(found)


def make_tree(root, files):
    """Writes files ({path: text}) under root."""
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)


def run(check, self_test, passed, failed):
    """The command line of a check: `--self-test`, or the check of ROOT (default: this tree),
    printing each fault, then passed or failed(faults) (on standard error). Returns the exit
    status."""
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    faults = check(os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else default_root())
    for fault in faults:
        print(fault)
    if faults:
        print(failed(faults), file=sys.stderr)
        return 1
    print(passed)
    return 0
