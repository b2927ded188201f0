#!/usr/bin/env python3
"""Sorts each run of project includes ("folder/file.hpp") alphabetically, keeping a source
file's own header first. With --add HEADER FILE..., also adds HEADER to the files' project
includes. Used when modules move between folders."""
import os, re, sys

def runs(lines):
    out, start = [], None
    for i, l in enumerate(lines + ['']):
        if l.startswith('#include "'):
            if start is None: start = i
        elif start is not None:
            out.append((start, i)); start = None
    return out

def own_header(path):
    stem = os.path.splitext(path)[0]
    return stem.split('src/', 1)[-1] + '.hpp' if path.endswith('.cpp') else None

def process(path, add=None):
    lines = open(path).read().split('\n')
    own = own_header(path)
    if add:
        line = '#include "%s"' % add
        if line not in lines:
            rs = [r for r in runs(lines) if not (r[1] - r[0] == 1 and lines[r[0]] == '#include "%s"' % own)]
            if rs:
                lines.insert(rs[-1][1], line)
            else:
                last = max(i for i, l in enumerate(lines) if l.startswith('#include'))
                lines[last + 1:last + 1] = ['', line]
    for a, b in runs(lines):
        block = lines[a:b]
        head = [block[0]] if own and block[0] == '#include "%s"' % own else []
        lines[a:b] = head + sorted(block[len(head):])
    open(path, 'w').write('\n'.join(lines))

if __name__ == '__main__':
    args = sys.argv[1:]
    add = None
    if args and args[0] == '--add':
        add, args = args[1], args[2:]
    for p in args:
        process(p, add)
