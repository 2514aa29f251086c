#!/usr/bin/env python3
"""Checks the include arrows between the project's libraries.

Each folder is one library; a file may include headers of its own library and of the
libraries below it, never above. A third-party header is included only inside the
library that wraps it. Unit tests (*_test.cpp) and test-only headers (test_*.h) belong
to their folder's library and may also use the shared test support. Some libraries
(DIRECT) may include the headers of a few libraries only, whatever the arrows let them
reach. No file tests for one of the project's own headers with __has_include: they are
always there. Exits 1 and names every offending line.

    tools/check_layers.py [ROOT]
    tools/check_layers.py --self-test
"""

import os
import re
import sys
import tempfile

from source_tree import make_tree, run, sources

# Each library and the ones it may use directly; the rule is applied transitively.
USES = {
    "platform": [],
    "pdf/base": ["platform"],
    "pdf/codec": ["pdf/base"],
    "pdf/syntax": ["pdf/codec"],
    "pdf/security": ["pdf/syntax"],
    "pdf/document": ["pdf/security"],
    "pdf/appearance": ["pdf/document"],
    "signing": ["pdf/appearance"],
    "util": ["platform"],
    "app": ["signing", "util"],
}
# Libraries whose direct includes are limited to a list, besides the arrows above: the
# application reaches the document engine only through the signing layer and the utilities
# (the platform for what has no other home).
DIRECT = {
    "app": ["app", "signing", "util", "platform"],
}
# Folders that are no library: they may use any library.
FREE = ["tools", "tests", "fuzz", "bench"]

# Third-party headers (by the start of their include path) and the libraries that wrap them.
THIRD_PARTY = [
    (re.compile(r"zlib\.h$"), ["pdf/codec"]),
    (re.compile(r"openssl/"), ["platform"]),
    (re.compile(r"curl/"), ["platform"]),
    (re.compile(r"(nss|pk11pub|cert|secmod|secerr|prerror|prinit)\.h$"), ["platform"]),
    (re.compile(r"Q[A-Za-z]*(/|$)"), ["app"]),
    (re.compile(r"pugixml"), ["signing", "util"]),
    (re.compile(r"(ft2build\.h$|freetype/)"), ["platform"]),
    (re.compile(r"(gtest|gmock)/"), ["tests"]),
    (re.compile(r"nlohmann/"), ["tests"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
HAS_INCLUDE = re.compile(r'__has_include\s*\(\s*[<"]([^>"]+)[>"]\s*\)')


def closure(lib):
    seen, todo = set(), [lib]
    while todo:
        for used in USES.get(todo.pop(), []):
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def library_of(path):
    """The library a project path belongs to, or None outside every library."""
    folder = os.path.dirname(path)
    while folder:
        if folder in USES or folder in FREE:
            return folder
        folder = os.path.dirname(folder)
    return None


def check(root):
    faults = []
    for path in sources(root):
        lib = library_of(path)
        if lib is None:
            continue
        name = os.path.basename(path)
        is_test = name.endswith("_test.cpp") or name.startswith("test_") or lib in FREE
        allowed = closure(lib) | {lib}
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for target in HAS_INCLUDE.findall(line):
                    if library_of(target) is not None:
                        faults.append(
                            f"{path}:{number}: {line.strip()}: {target} is the project's own: include it plainly"
                        )
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, target = m.groups()
                where = f"{path}:{number}: {line.strip()}"
                if kind == '"':
                    used = library_of(target)
                    if used is None or lib in FREE:
                        continue
                    if used == "tests" and is_test and target.startswith("tests/support/"):
                        continue
                    if used not in allowed:
                        faults.append(f"{where}: {lib} may not use {used}")
                    elif lib in DIRECT and used not in DIRECT[lib]:
                        faults.append(
                            f"{where}: {lib} includes only {', '.join(DIRECT[lib])} directly, not {used}"
                        )
                    continue
                for pattern, owners in THIRD_PARTY:
                    if pattern.match(target):
                        owner_ok = lib in owners or (is_test and "tests" in owners)
                        if not owner_ok:
                            faults.append(f"{where}: {target} belongs inside {' or '.join(owners)}")
                        break
    return faults


def self_test():
    """The rules over small made-up trees: each case names the lines that must fail."""
    cases = [
        ({"app/a.cpp": '#include "app/b.h"\n#include "signing/s.h"\n#include "util/u.h"\n#include "platform/p.h"\n'}, []),
        ({"app/a.cpp": '#include "app/b.h"\n#include "pdf/base/bytes.h"\n'}, ["app/a.cpp:2"]),
        ({"app/a_test.cpp": '#include "pdf/document/document.h"\n#include "tests/support/t.h"\n'}, ["app/a_test.cpp:1"]),
        ({"signing/s.cpp": '#include "pdf/base/bytes.h"\n'}, []),
        ({"util/u.cpp": '#include "signing/s.h"\n'}, ["util/u.cpp:1"]),
        ({"app/a.cpp": '#if __has_include("platform/nss_store.h")\n#endif\n#if __has_include(<QtCore>)\n#endif\n'},
         ["app/a.cpp:1"]),
        ({"tools/t.cpp": '#if __has_include(<signing/s.h>)\n#endif\n#include "pdf/base/bytes.h"\n'}, ["tools/t.cpp:1"]),
    ]
    failed = 0
    for number, (files, expected) in enumerate(cases, 1):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            got = sorted(":".join(fault.split(":")[:2]) for fault in check(root))
            if got != sorted(expected):
                failed += 1
                print(f"self-test case {number}: faults at {got}, expected {sorted(expected)}", file=sys.stderr)
    if failed:
        return 1
    print(f"layering self-test: {len(cases)} cases pass")
    return 0


def main():
    return run(check, self_test, "layering: every include follows the arrows",
               lambda faults: f"layering: {len(faults)} include(s) against the arrows")


if __name__ == "__main__":
    sys.exit(main())
