#!/usr/bin/env python3
"""Writes the controls' golden patches (run from this folder):

  values.pat   number, flonum, toggle, slider and button: clamping, output
               forms, set, ranges and bad input, one case per control
  presets.pat  a preset box storing and recalling number boxes, a toggle,
               a slider, a pack and a table, with one box left out through
               the preset's right outlet

Each case is a message box whose messages go one by one into a control;
the control's outlets are printed ("cN.J")."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from patchdoc import Patch  # noqa: E402

COLOURS = '0 0 0 221 221 221 222 222 222 0 0 0'


def control(p, record, outlets=1):
    """A control box from its record (after "#P"); returns its index."""
    p.records.append('#P %s;' % record)
    p.count += 1
    return p.count - 1


def values():
    cases = [
        # integer box, limits 0..100
        ('number %%d %%d 35 9 0 100 3 3 %s' % COLOURS, 2,
         '5, -3, 200, 2.9, -2.9, set 7, bang, 3000000000., -3000000000., min 50, bang, 10, max 20, 30, '
         'min 2.5, max, 25, min, -5, int, float'),
        # integer box, minimum 5 in force: starts at 5; then set beyond the range
        ('number %%d %%d 35 9 5 0 1 3 %s' % COLOURS, 2, 'bang, set 3, bang, set 10000000000., bang'),
        # integer box, minimum -3: starts at 0
        ('number %%d %%d 35 9 -3 0 1 3 %s' % COLOURS, 2, 'bang, -7, max 4, min 10, 0, max 2, 5'),
        # float box, limits -1.5..2.25
        ('flonum %%d %%d 35 9 -1.5 2.25 3 3 %s' % COLOURS, 2,
         '0.5, 3, -7, 1, set 0.125, bang, min, 9, max, 100000000000000000000., min -2, -3, max nan, 7'),
        # float box without limits: ints become floats, set takes ints too
        ('flonum %%d %%d 35 9 0 0 0 3 %s' % COLOURS, 2, '4, -2.5, set 3, bang, 0.001'),
        # toggle
        ('toggle %d %d 15 0', 1, '5, bang, bang, set 3, bang, 2.7, 0, -1, 70000'),
        # slider: range 128, offset 10, multiplier 2
        ('slider %d %d 15 128 10 2', 1,
         '5, bang, set 7, bang, 200, size 0, bang, size 5000, 2000, bang, mult 5000, min -3, 3, '
         'mult 0, 4, 2.9'),
        # button
        ('button %d %d 15 0', 1, 'bang, 5, 2.5, foo 1, list 1 2'),
    ]
    p = Patch()
    lb = p.box('newex', 'loadbang', 10, 10)
    fan = p.box('newex', 't' + ' b' * len(cases), 10, 40)
    p.connect(lb, 0, fan, 0)
    for c, (rec, nout, msg) in enumerate(cases, 1):
        y = 80 + 90 * (c - 1)
        m = p.box('message', msg, 10, y)
        o = control(p, rec % (10, y + 25))
        p.connect(fan, len(cases) - c, m, 0)
        p.connect(m, 0, o, 0)
        for j in range(nout):
            pr = p.box('newex', 'print c%d.%d' % (c, j), 10 + 70 * j, y + 55)
            p.connect(o, j, pr, 0)
    p.write('values.pat', height=80 + 90 * len(cases))


def presets():
    p = Patch()
    pre = control(p, 'preset 300 10 47 27')
    pslot = p.box('newex', 'print slot', 300, 50)
    p.connect(pre, 1, pslot, 0)
    n = control(p, 'number 10 10 35 9 0 0 0 3 %s' % COLOURS)
    f = control(p, 'flonum 60 10 35 9 0 0 0 3 %s' % COLOURS)
    t = control(p, 'toggle 110 10 15 0')
    s = control(p, 'slider 140 10 15 128 0 1')
    left_out = control(p, 'number 180 10 35 9 0 0 0 3 %s' % COLOURS)
    pk = p.obj(220, 10, 'pack 0 0')
    tb = p.obj(220, 150, 'table')
    p.connect(pre, 2, left_out, 0)
    for box, name in ((n, 'n'), (f, 'f'), (t, 't'), (s, 's'), (left_out, 'x'), (pk, 'pk')):
        pr = p.obj(10 + 60 * [n, f, t, s, left_out, pk].index(box), 200, 'print ' + name)
        p.connect(box, 0, pr, 0)
    tout = p.obj(220, 180, 'print tab')
    p.connect(tb, 0, tout, 0)
    lb = p.obj(10, 250, 'loadbang')
    d1 = p.obj(10, 280, 'del 10')
    d2 = p.obj(60, 280, 'del 20')
    p.connect(lb, 0, d1, 0)
    p.connect(lb, 0, d2, 0)
    # Each step: a message per control, in order, from a "t b b ..." fan.
    steps = [
        (lb, [(n, '12'), (f, '0.75'), (t, '1'), (s, '30'), (left_out, '99'), (pk, 'set 1 2'),
              (tb, 'set 0 7 8 9'), (pre, 'store 1')]),
        (d1, [(n, '5'), (f, '0.25'), (t, '0'), (s, '3'), (left_out, '1'), (pk, 'set 3 4'),
              (tb, 'set 0 1 1 1'), (pre, 'store 3')]),
        (d2, [(pre, '1'), (pk, 'bang'), (tb, '2'), (pre, '2'), (pre, '3'), (pk, 'bang'), (tb, '2'),
              (pre, 'bang'), (pre, 'store 5000'), (pre, 'clear 3'), (pre, '3')]),
    ]
    for k, (src, msgs) in enumerate(steps):
        fan = p.obj(10 + 200 * k, 320, 't' + ' b' * len(msgs))
        p.connect(src, 0, fan, 0)
        for i, (dst, text) in enumerate(msgs):
            m = p.msg(10 + 200 * k, 350 + 22 * i, text)
            p.connect(fan, len(msgs) - 1 - i, m, 0)
            p.connect(m, 0, dst, 0)
    # The last step's "clear 3" runs from the queue: look again later.
    d3 = p.obj(110, 280, 'del 30')
    p.connect(lb, 0, d3, 0)
    m = p.msg(400, 300, '3, 1')
    p.connect(d3, 0, m, 0)
    p.connect(m, 0, pre, 0)
    p.write('presets.pat', height=600)


if __name__ == '__main__':
    values()
    presets()
