#!/usr/bin/env python3
"""Writes the menubar object's golden patches (run from this folder):

  choices.pat   a menubar defined in the document ("#N menubar" and its "#X"
                lines): choices of every kind of item given as "select"
                messages (menu id, item) and the number each sends out of
                which outlet ("mN" prints outlet N), then items appended,
                checked and enabled, and choices that send nothing
  limits.pat    menubars typed in boxes: more than sixteen menus, fewer
                than four, definition messages out of place, items without
                text, menus out of range, a menu defined twice

Menu ids: About u + 5000, File u + 5100, Edit u + 5200, Window u + 5300,
menu m u + 5300 + 100 m, where u counts the menubars made in the run from 0
(each golden patch is a run of its own)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from patchdoc import Patch  # noqa: E402

DEFINITION = [
    'about About My Synth',
    'open 7',
    'newitem 8',
    'saveas 3',
    'closeitem',
    'file 21 Export/E',
    'file 22 Print',
    'edit 31 Transpose',
    'menutitle 5 Synth',
    'item 5 1 Play/P',
    'item 5 2 Stop',
    'item 5 3 -',
    'item 5 4 (Record',
    'menutitle 6 Effects',
    'item 6 11 Echo',
    'end',
]


def choices():
    p = Patch()
    mb = p.raw_box(['#N menubar 6 0;'] + ['#X %s;' % d for d in DEFINITION], 300, 10, 'menubar 6')
    for j in range(6):
        pr = p.obj(300 + 50 * j, 40, 'print m%d' % (j + 1))
        p.connect(mb, j, pr, 0)
    lb = p.obj(10, 10, 'loadbang')
    # File: 1 New, 2 Open, 3 Close, 4 -, 5 Save, 6 Save As, 7 Export,
    # 8 Print, 9 -, 10 Kiv Menus, 11 Quit (no MIDI setup headless).
    # Edit: 1 Undo, 2 -, 3 Cut, 4 Copy, 5 Paste, 6 Clear, 7 -, 8 Transpose,
    # 9 -, 10 Overdrive, 11 Resume.
    steps = [
        'select 5000 1, select 5100 1, select 5100 2, select 5100 5, select 5100 6, '
        'select 5100 7, select 5100 8, select 5200 8, select 5300 1, select 5800 1, '
        'select 5800 2, select 5800 4, select 5900 1',
        # Choices that send nothing: Close and Cut without a window, a
        # separator's position, no such item, no such menu, the standard
        # menus' ids, bad arguments.
        'select 5100 3, select 5200 3, select 5800 3, select 5800 9, select 5900 0, '
        'select 9999 1, select 329 2, select 5100, select foo 1',
        # Appended items, at any time; refusals change nothing.
        'append 5 5 Pause, select 5800 5, append 4 1 Nope, append 7 1 Nope, append 5 6, '
        'append 6 12 Chorus/C, select 5900 2, item 5 9 Late, file 40 Late, menutitle 6 Again',
        # Checks, enabling, marks and the standard items' states.
        'checkitem 5 1 1, enableitem 5 2 0, markitem 6 1 x, checkitem 5 40 1, enableitem 2, '
        'overdrive 1, resume 1, fixwind, stop, switch',
    ]
    fan = p.obj(10, 40, 't' + ' b' * len(steps))
    p.connect(lb, 0, fan, 0)
    for k, text in enumerate(steps):
        m = p.msg(10, 80 + 30 * k, text)
        p.connect(fan, len(steps) - 1 - k, m, 0)
        p.connect(m, 0, mb, 0)
    p.write('choices.pat', height=300)


def limits():
    p = Patch()
    lb = p.obj(10, 10, 'loadbang')
    cases = [
        # 30 menus asked for: 20 made (menus 5 to 20), menu 20's id 7300.
        ('menubar 30', 20,
         'file 1 Early, about Hi, menutitle 21 Past, menutitle 20 Last, menutitle 4 Window, '
         'item 4 1 X, item 21 1 X, item 20 1 Z, item 20 2, item 19 1 Y, menutitle 20 Twice, '
         'end, select 7300 1, select 7200 1'),
        # 2 menus asked for: the four fixed ones; nothing of the patch's own.
        ('menubar 2', 4,
         'apple About, menutitle 5 Nope, item 5 1 Nope, end, select 5001 1, select 5301 1, '
         'end, item 5 1 Nope'),
        # Not defined: choices do nothing, a new definition replaces the old.
        ('menubar 5', 5,
         'select 5002 1, about One, menutitle 5 A, item 5 1 a, end, select 5802 1, '
         'about Two, menutitle 5 B, end, select 5802 1, append 5 1 b, select 5802 1'),
    ]
    fan = p.obj(10, 40, 't' + ' b' * len(cases))
    p.connect(lb, 0, fan, 0)
    for c, (text, nout, msg) in enumerate(cases, 1):
        y = 80 + 90 * (c - 1)
        m = p.msg(10, y, msg)
        o = p.obj(10, y + 25, text)
        p.connect(fan, len(cases) - c, m, 0)
        p.connect(m, 0, o, 0)
        for j in range(nout):
            pr = p.obj(10 + 40 * j, y + 55, 'print c%d.%d' % (c, j + 1))
            p.connect(o, j, pr, 0)
    p.write('limits.pat', height=400)


if __name__ == '__main__':
    choices()
    limits()
