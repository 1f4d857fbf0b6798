#!/usr/bin/env python3
"""Checks every subsystem folder's includes against the layer table of
docs/architecture.md.

A source in folder F may include: the public headers ("kiv/..."), its own
folder's headers, and the interface headers of folders in layers below F's.
Private headers ("G/G_int.h", any *_int.h) only from their own folder. A
folder with a CMakeLists.txt that the table does not name is an error too,
so a new subsystem has to take its place in the table (a subsystem folder
is one whose CMakeLists.txt calls kiv_add_subsystem).

usage: check_layers.py ROOT   (ROOT holds docs/architecture.md and the folders)
Prints one line per violation and exits 1 when there is any.
"""
import os
import re
import sys


def layer_table(doc):
    """{folder: rank}, rank 0 the lowest layer, from the '## Layers' table."""
    ranks = {}
    in_section = False
    rank = 0
    for line in open(doc, encoding='utf-8'):
        if line.startswith('## '):
            in_section = line.strip() == '## Layers'
            continue
        if not in_section or not line.startswith('|'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) < 2 or cells[0] in ('Layer', '') or set(cells[0]) <= set('-'):
            continue
        folders = re.findall(r'`([a-z_]+)/`', cells[1])
        if not folders and cells[1] == 'same names':
            folders = [n.strip() for n in cells[0].split(',')]
        for f in folders:
            ranks[f] = rank
        rank += 1
    return ranks


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def check(root):
    ranks = layer_table(os.path.join(root, 'docs', 'architecture.md'))
    problems = []
    if not ranks:
        return ['docs/architecture.md: no layer table']
    for entry in sorted(os.listdir(root)):
        folder = os.path.join(root, entry)
        cmake = os.path.join(folder, 'CMakeLists.txt')
        if not os.path.isfile(cmake) or 'kiv_add_subsystem' not in open(cmake).read():
            continue
        if entry not in ranks:
            problems.append('%s/: not in the layer table' % entry)
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(('.cpp', '.h', '.def', '.c')):
                continue
            path = os.path.join(folder, name)
            for num, line in enumerate(open(path, encoding='utf-8', errors='replace'), 1):
                m = INCLUDE.match(line)
                if not m or '/' not in m.group(1):
                    continue
                target = m.group(1)
                other = target.split('/')[0]
                where = '%s/%s:%d: "%s"' % (entry, name, num, target)
                if other == 'kiv' or other == entry:
                    continue
                if target.endswith('_int.h'):
                    problems.append(where + ': private header of ' + other)
                elif other not in ranks:
                    problems.append(where + ': not a subsystem of the layer table')
                elif ranks[other] >= ranks[entry]:
                    problems.append(where + ': %s is not below %s' % (other, entry))
    return problems


def main():
    if len(sys.argv) != 2:
        print('usage: check_layers.py ROOT')
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    print('%d include problem(s)' % len(problems) if problems else 'layers: every include is allowed')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
