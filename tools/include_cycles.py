#!/usr/bin/env python3
"""Lists the include cycles between the project's files.

A .cpp and the .h of the same name are one node; an arrow goes from a node to each node
whose header one of its files includes ("folder/name.h", from the tree's root). A cycle is
a set of nodes that reach each other through the arrows. None may join files of different
folders, and none may sit inside one of STRICT's folders. Each offending cycle is named
with its files and the include lines that close it; exits 1 when there is any.

    tools/include_cycles.py [ROOT]
    tools/include_cycles.py --self-test
"""

import os
import re
import sys
import tempfile

from source_tree import make_tree, run, sources

# Folders inside which no cycle may stand, besides the rule for cycles across folders.
STRICT = ["app", "signing"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def node_of(path):
    """The node of a project path: the path without its extension."""
    return os.path.splitext(path)[0]


def read_graph(root):
    """Nodes, the arrows between them and where each arrow is written (file:line: text)."""
    files = sources(root)
    known_files = set(files)
    arrows = {}  # node -> {target node: [where, ...]}
    for path in files:
        node = node_of(path)
        arrows.setdefault(node, {})
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in known_files:
                    continue
                target = node_of(m.group(1))
                if target != node:
                    arrows[node].setdefault(target, []).append(f"{path}:{number}: {line.strip()}")
    return arrows


def components(arrows):
    """The strongly connected sets of more than one node (Tarjan's algorithm, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(arrows):
        if start in index:
            continue
        work = [(start, iter(sorted(arrows.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = counter
                    counter += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(arrows.get(target, {})))))
                    advanced = True
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.add(member)
                    if member == node:
                        break
                if len(members) > 1:
                    found.append(members)
    return found


def offence(members):
    """Why a cycle is not allowed, or None."""
    folders = {os.path.dirname(m) for m in members}
    if len(folders) > 1:
        return "across folders " + ", ".join(sorted(folders))
    folder = folders.pop()
    if folder in STRICT:
        return "inside " + folder
    return None


def describe(members, arrows):
    lines = []
    for node in sorted(members):
        for target in sorted(arrows.get(node, {})):
            if target in members:
                lines.extend("  " + where for where in arrows[node][target])
    return lines


def check(root):
    """The lines that fail the check: each offending cycle and the includes that close it."""
    arrows = read_graph(root)
    faults = []
    cycles = components(arrows)
    for members in cycles:
        why = offence(members)
        if why is None:
            continue
        faults.append(f"include cycle {why}: {' <-> '.join(sorted(members))}")
        faults.extend(describe(members, arrows))
    return faults


def cycle_count(faults):
    return sum(1 for line in faults if line.startswith("include cycle"))


def self_test():
    """The rules over small made-up trees."""
    cases = [
        # files -> number of offending cycles
        ({"app/a.h": "", "app/a.cpp": '#include "app/a.h"\n#include "app/b.h"\n', "app/b.h": "",
          "app/b.cpp": '#include "app/b.h"\n'}, 0),
        ({"app/a.h": "", "app/a.cpp": '#include "app/b.h"\n', "app/b.h": "", "app/b.cpp": '#include "app/a.h"\n'}, 1),
        ({"util/a.h": '#include "platform/b.h"\n', "platform/b.h": "", "platform/b.cpp": '#include "util/a.h"\n'}, 1),
        ({"pdf/x/a.h": '#include "pdf/x/b.h"\n', "pdf/x/b.h": '#include "pdf/x/a.h"\n'}, 0),
        ({"signing/a.h": "", "signing/a.cpp": '#include "signing/c.h"\n', "signing/c.h": '#include "signing/b.h"\n',
          "signing/b.h": '#include "signing/a.h"\n'}, 1),
    ]
    failed = 0
    for number, (files, expected) in enumerate(cases, 1):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            faults = check(root)
            got = cycle_count(faults)
            if got != expected:
                failed += 1
                print(f"self-test case {number}: {got} cycle(s), expected {expected}", file=sys.stderr)
                for line in faults:
                    print("  " + line, file=sys.stderr)
    if failed:
        return 1
    print(f"include cycles self-test: {len(cases)} cases pass")
    return 0


def main():
    return run(check, self_test, "include cycles: none against the rules",
               lambda faults: f"include cycles: {cycle_count(faults)} cycle(s) against the rules")


if __name__ == "__main__":
    sys.exit(main())
