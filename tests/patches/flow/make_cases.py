#!/usr/bin/env python3
"""Writes the golden patches of the flow, lists and message families from
the case tables below: tests/patches/{flow,lists,message}/*.pat.

Each case is one object under test, fed by one message box through a
`route 0 1 ...` whose outlet k goes to the object's inlet k, so the message
box text "0 5, 1 list 1 2" sends int 5 to the left inlet and then the list
1 2 to the second one ("0 2 9" sends the list 2 9, which the kernel spreads
when the object has no list method). Outlet j of case c goes to a print
labelled "cC.J". A loadbang and a `t b b ...` fire the cases in table order.
Message-box cases: a message box under test goes to a print labelled "cC";
each of its inputs is a message box of its own, connected to it and fired
in table order.
The expected transcripts (NAME.out) are written by hand and checked by the
golden runner; rerun this script after changing a table.

usage: make_cases.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from patchdoc import Patch, case_table  # noqa: E402


FLOW = {
    'gate_switch': [
        ('gate 0', 2, 1, '0 bang, 1 5'),
        ('gate 4', 2, 4, '0 -3, 1 1 2, 0 9, 1 foo 3, 0 bang, 0 0, 1 5, 0 2.9, 1 7, 1 bang'),
        ('gate 2 5', 2, 2, '1 bang, 0 bang'),
        ('gate 2 -1', 2, 2, '1 bang, 0 bang'),
        ('switch 3', 4, 1, '0 -2, 2 5, 1 6, 0 bang, 0 7, 3 1 2, 0 0, 3 1, 0 bang'),
        ('switch 1', 3, 1, '2 foo, 0 bang'),
        ('switch 3 1', 4, 1, '0 2 9, 2 4'),
    ],
    'select_route': [
        ('sel 1 foo 2.5', 1, 4,
         '0 1, 0 2, 0 2.5, 0 1.7, 0 symbol foo, 0 symbol bar, 0 bang, 0 foo 1 2, 0 baz 1 2'),
        ('sel 1 1.', 1, 3, '0 1.'),
        ('sel 3', 2, 2, '0 3, 0 4, 0 3.5, 0 4.5, 1 4, 0 4, 0 bang, 0 symbol x, 0 4 9, 0 9'),
        ('route 1 1', 1, 3, '0 1, 0 2'),
        ('route 2.', 1, 2, '0 2, 0 2., 0 2 5, 0 2. x y'),
        ('route list 3', 1, 3, '0 3 4, 0 5 6'),
        ('route foo bar', 1, 3, '0 bar 1 2, 0 foo, 0 foo x y, 0 bar 5, 0 baz 1, 0 bang, 0 1 2'),
        ('messfilt int foo foo', 1, 4, '0 5, 0 foo 1, 0 bar 1, 0 bang, 0 1 2, 0 2.5'),
    ],
    'trigger': [
        ('t b i f', 1, 3, '0 2.7'),
        ('t', 1, 2, '0 5'),
        ('t l s 5 2.5 foo #1', 1, 6, '0 3, 0 2.5, 0 bang'),
        ('t l s i f #1', 1, 5, '0 1.5 x, 0 x 2, 0 foo 1 2'),
        ('b 3', 1, 3, '0 5, 0 foo, 0 1 2'),
    ],
}

LISTS = {
    'pack_unpack': [
        ('pack 0 foo', 2, 1, '0 bang, 0 2.9, 1 3, 0 bang'),
        ('pack foo 0', 2, 1, '0 bang'),
        ('pack 0 0 0', 3, 1, '1 5, 1 bang, 0 1, 1 1 2 3 4, 0 bang'),
        ('pack i f x', 3, 1, '0 1.7 2 y, 1 symbol z, 0 bang'),
        ('pack 0 0 x', 3, 1, '0 foo 3 bar, 2 foo 1, 0 bang, 0 nth 3, 0 nth 0'),
        ('unpack', 1, 2, '0 1 2 3, 0 foo 7'),
        ('unpack f x 3', 1, 3, '0 1 2.5 bar, 0 bang'),
        ('unpack x i', 1, 2, '0 foo 3 4'),
    ],
    'storage': [
        ('change', 1, 3, '0 0, 0 5, 0 5, 0 0, 0 65536'),
        ('change 0 +', 1, 3, '0 5, 0 3, 0 4'),
        ('change 0.5', 1, 3, '0 0.5, 0 1.5, 0 0, 0 set 7, 0 7, 0 mode -, 0 3'),
        ('i', 2, 1, '0 -2.5, 1 7, 0 bang, 0 set 9, 0 bang, 0 send'),
        ('f', 2, 1, '0 3, 1 2.5, 0 bang'),
        ('swap', 2, 2, '1 9, 0 3'),
        ('fswap 1.5', 2, 2, '0 2.5, 1 4, 0 bang'),
        ('bag', 2, 1, '0 5, 1 1, 0 5, 0 5, 0 3, 0 bang, 0 length, 1 0, 0 5, 0 bang'),
        ('bag dup', 2, 1, '1 1, 0 1, 0 2, 0 3, 0 2, 0 cut, 0 bang'),
    ],
}


# (content of the message box under test, the messages sent to it in order)
MESSAGE = {
    'eval': [
        ('$1 $2', ['7', 'list 1 2 3', '9', '2.5']),
        ('1 2 3', ['5', 'list 8 9']),
        ('$1', ['2.5', 'symbol hello', 'list foo 3', 'bang']),
        ('$9 $8 $1 $5', ['list 1 2 3 4 5 6 7 8 9 10']),
        ('$1-x $2-y', ['list 7 a']),
        ('1, 2 3, foo $1, bang', ['4']),
        ('go $1; kiv debug 0; kiv debug 0', ['5']),
        ('$1 $2', ['list 5 6', 'set \\$3 \\$1 \\$2', 'bang', 'append 7', 'prepend foo', 'bang', 'set',
                   'bang']),
        ('#i1 #f2', ['bang']),
    ],
}


def build_messages(cases, path):
    p = Patch()
    lb = p.box('newex', 'loadbang', 10, 10)
    steps = sum(len(inputs) for _, inputs in cases)
    fan = p.box('newex', 't' + ' b' * steps, 10, 40)
    p.connect(lb, 0, fan, 0)
    k = 0
    for c, (content, inputs) in enumerate(cases, 1):
        y = 80 + 90 * (c - 1)
        drivers = []
        for j, text in enumerate(inputs):
            drivers.append(p.box('message', text, 10 + 90 * j, y))
        m = p.box('message', content, 10, y + 30)
        pr = p.box('newex', 'print c%d' % c, 10, y + 60)
        p.connect(m, 0, pr, 0)
        for d in drivers:
            p.connect(fan, steps - 1 - k, d, 0)
            p.connect(d, 0, m, 0)
            k += 1
    p.write(path)


def main():
    for folder, tables in (('flow', FLOW), ('lists', LISTS)):
        out = os.path.join(HERE, '..', folder)
        os.makedirs(out, exist_ok=True)
        for name, cases in tables.items():
            case_table(cases, os.path.join(out, name + '.pat'))
    out = os.path.join(HERE, '..', 'message')
    os.makedirs(out, exist_ok=True)
    for name, cases in MESSAGE.items():
        build_messages(cases, os.path.join(out, name + '.pat'))


if __name__ == '__main__':
    main()
