#!/usr/bin/env python3
"""Writes the golden patches of the names and table families from the
tables below: tests/patches/{names,table}/*.pat.

Two layouts:
- Sequences: objects laid out once, then steps (message text, object,
  inlet) fired in table order by a loadbang and a `t b b ...`: each step is
  a message box connected to its object's inlet. Outlet j of an object
  goes to a print labelled with the object's label and j.
- Cases (the table family's storage): one object per case, fed by one
  message box through a `route 0 1 ...` whose outlet k goes to inlet k, as
  every case family lays them out (patchdoc.case_table).
The expected transcripts (NAME.out) are written by hand and checked by the
golden runner; rerun this script after changing a table.

usage: make_cases.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from patchdoc import Patch, case_table  # noqa: E402


def sequence(objects, steps, path, cords=()):
    """objects: (key, box text, outlets to print, label); steps: (message
    text, key, inlet); cords: (key, outlet, key, inlet) between objects."""
    p = Patch()
    lb = p.box('newex', 'loadbang', 10, 10)
    fan = p.box('newex', 't' + ' b' * len(steps), 10, 40)
    p.connect(lb, 0, fan, 0)
    boxes = {}
    for n, (key, text, outs, label) in enumerate(objects):
        y = 300 + 80 * n
        boxes[key] = p.box('newex', text, 10, y)
        for j in range(outs):
            pr = p.box('newex', 'print %s.%d' % (label, j), 10 + 80 * j, y + 30)
            p.connect(boxes[key], j, pr, 0)
    for a, o, b, i in cords:
        p.connect(boxes[a], o, boxes[b], i)
    for k, (text, key, inlet) in enumerate(steps):
        m = p.box('message', text, 10 + 60 * (k % 10), 80 + 25 * (k // 10))
        p.connect(fan, len(steps) - 1 - k, m, 0)
        p.connect(m, 0, boxes[key], inlet)
    p.write(path)


NAMES = {
    # Delivery order: the receive made last hears first; a send made after
    # the receives and a message box's "; name" reach them alike.
    'send_receive': (
        [('r1', 'r nr-a', 1, 'r1'), ('r2', 'receive nr-a', 1, 'r2'), ('r3', 'r nr-a', 1, 'r3'),
         ('s', 's nr-a', 0, ''), ('s2', 'send nr-a', 0, '')],
        [('5', 's', 0), ('bang', 's', 0), ('2.5', 's', 0), ('1 2', 's', 0), ('foo bar 3', 's', 0),
         ('fixfix 1 2', 's2', 0), ('; nr-a hello 1', 's', 0)],
        []),
    # receive without a name: set gives it one, changes it, keeps it when
    # the new name is taken, and the empty name disconnects.
    'receive_set': (
        [('r', 'r', 1, 'r'), ('sx', 's ns-x', 0, ''), ('sy', 's ns-y', 0, ''), ('t', 'table ns-t', 0, '')],
        [('1', 'sx', 0), ('set ns-x', 'r', 0), ('2', 'sx', 0), ('set ns-y', 'r', 0), ('3', 'sx', 0),
         ('4', 'sy', 0), ('set ns-y', 'r', 0), ('5', 'sy', 0), ('set ns-t', 'r', 0), ('6', 'sy', 0),
         ('set', 'r', 0), ('7', 'sy', 0), ('set ns-x', 'r', 0), ('8', 'sx', 0)],
        []),
    # Every stored kind, stored through one value and output by another of
    # the same name (which sees the first one's initial value).
    'value': (
        [('a', 'v nv-a 5', 1, 'a'), ('b', 'value nv-a', 1, 'b')],
        [('bang', 'b', 0), ('7', 'a', 0), ('bang', 'b', 0), ('2.5', 'a', 0), ('bang', 'b', 0),
         ('symbol foo', 'a', 0), ('bang', 'b', 0), ('1 2.5 x', 'a', 0), ('bang', 'b', 0),
         ('list foo 2', 'a', 0), ('bang', 'b', 0), ('bar 1 2', 'a', 0), ('bang', 'b', 0),
         ('baz', 'a', 0), ('bang', 'b', 0), ('list', 'a', 0), ('bang', 'b', 0), ('9', 'b', 0),
         ('bang', 'a', 0)],
        []),
    # grab captures what its target sends while it handles grab's message;
    # the target's own cords get everything else. A relay as the target:
    # its receives' messages leave through grab.
    'grab': (
        [('g', 'grab 2', 2, 'g'), ('u', 'unpack 0 0', 2, 'u'), ('g1', 'grab', 1, 'h'),
         ('u2', 'unpack 0 0', 2, 'w'), ('rr', 'r ng-rel', 1, 'rel'), ('gr', 'grab ng-rel', 1, 'gr'),
         ('sr', 's ng-rel', 0, '')],
        [('1 2', 'g', 0), ('3 4', 'u', 0), ('5 6', 'g1', 0), ('7', 'gr', 0), ('8', 'sr', 0),
         ('set foo', 'gr', 0)],
        [('g', 2, 'u', 0), ('g1', 1, 'u2', 0)]),
    # error objects hear every error posted while active.
    'error': (
        [('e', 'error 1', 1, 'e'), ('e2', 'error', 1, 'f'), ('p', '+ 1', 0, '')],
        [('foo', 'p', 0), ('1', 'e2', 0), ('bar 2', 'p', 0), ('0', 'e', 0), ('baz', 'p', 0),
         ('0.', 'e2', 0), ('quux', 'p', 0)],
        []),
}

TABLES = {
    'storage': ([('r nt-r', 1, 'r')], [
        ('table', 2, 2, '0 set 0 10 20 30, 0 1, 0 500, 0 -5, 0 2.9, 1 7, 0 3, 0 3, 1 8, 0 cancel, 0 3, 0 length'),
        ('table ts-a', 2, 2, '0 size 5, 0 set 0 1 3 3 7 2, 0 inv 3, 0 inv 5, 0 inv 0, 0 inv 7, 0 sum, 0 min, '
                             '0 max, 0 dump, 0 dump 1 2, 0 dump 2 1'),
        ('table ts-a', 2, 2, '0 length, 0 3, 0 list 3 9, 0 3'),
        ('table', 2, 2, '0 size 2, 0 set 0 1 1, 0 quantile 16384, 0 quantile 16385, 0 fquantile 0.75, '
                        '0 setbits 0 7 4 15, 0 0, 0 getbits 0 7 4'),
        ('table', 2, 2, '0 set 0 10 11 12, 0 goto 1, 0 next, 0 next, 0 goto 0, 0 prev, 0 prev, 0 next'),
        ('table', 2, 2, '0 size 3, 0 load, 0 5, 0 6, 0 7, 0 8, 0 normal, 0 dump, 0 const 4, 0 dump, 0 clear, 0 sum'),
        ('table', 2, 2, '0 size 4, 0 set 0 9, 0 bang, 0 set 2 4, 0 send nt-r 2, 0 send nt-r 1 3, 0 send nt-r 1, '
                        '0 send nt-r length, '
                        '0 send 5, 0 set foo, 0 set 0 1 x, 0 size 100000000, 0 length'),
    ]),
}


def main():
    out = os.path.join(HERE, '..', 'names')
    for name, (objects, steps, cords) in NAMES.items():
        sequence(objects, steps, os.path.join(out, name + '.pat'), cords)
    out = os.path.join(HERE, '..', 'table')
    os.makedirs(out, exist_ok=True)
    for name, (extras, table) in TABLES.items():
        case_table(table, os.path.join(out, name + '.pat'), extras)


if __name__ == '__main__':
    main()
