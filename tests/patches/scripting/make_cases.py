#!/usr/bin/env python3
"""Writes the golden patches of the scripting family from the tables below:
tests/patches/scripting/*.pat.

Layout: a `thispatcher` fed by `r tp`; a `r step` printing "step"; extra
boxes of the case (text, outlets printed with a label, name given with
objectname); then one message box per step, fired in table order by a
loadbang and a `t b b ...`. Step k's message box holds
"; step k; tp <step text>", so the transcript shows each step's number
before what the step caused. The expected transcripts (NAME.out) are
checked by hand; rerun this script after changing a table.

usage: make_cases.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from patchdoc import Patch  # noqa: E402

S = "50 50 60 196617"  # a box record's position, width and font


def steps_patch(path, steps, extras=(), wires=()):
    """steps: texts sent to the patcher through the thispatcher (a text
    beginning with "@" is sent as it is: "@topvar 1" goes to topvar);
    extras: (box text, outlets to print, label, name or None, kind); wires:
    (extra, outlet, extra, inlet)."""
    p = Patch()
    tp = p.obj(400, 10, 'thispatcher')
    rtp = p.obj(400, 40, 'r tp')
    p.connect(rtp, 0, tp, 0)
    q0 = p.obj(500, 10, 'print query')
    q1 = p.obj(600, 10, 'print path')
    p.connect(tp, 0, q0, 0)
    p.connect(tp, 1, q1, 0)
    rs = p.obj(400, 70, 'r step')
    ps = p.obj(400, 100, 'print step')
    p.connect(rs, 0, ps, 0)
    made = []
    for n, (text, outs, label, name, kind) in enumerate(extras):
        y = 400 + 60 * n
        x = p.box(kind, text, 400, y)
        made.append(x)
        if name:
            p.records.append("#P objectname %s;" % name)
        for j in range(outs):
            pr = p.obj(400 + 80 * j, y + 25, 'print %s.%d' % (label, j))
            p.connect(x, j, pr, 0)
    for a, o, b, i in wires:
        p.connect(made[a], o, made[b], i)
    lb = p.obj(10, 10, 'loadbang')
    dl = p.obj(80, 10, 'del 1')  # after the loadbang pass: pvars are bound by then
    fan = p.obj(10, 40, 't' + ' b' * len(steps))
    p.connect(lb, 0, dl, 0)
    p.connect(dl, 0, fan, 0)
    for k, text in enumerate(steps, 1):
        body = text[1:] if text.startswith('@') else 'tp ' + text
        m = p.msg(10, 60 + 22 * k, '; step %d; %s' % (k, body))
        p.connect(fan, len(steps) - k, m, 0)
    p.write(path, height=1400)


# Every script keyword, through what it causes.
KEYWORDS = [
    "script new a newex %s print made" % S,
    "script send a hello",
    "script new a newex %s print second" % S,     # a names only the second box
    "script send a 1",
    "script new n newex %s + 5" % S,
    "script connect n 0 a 0",
    "script send n 3",
    "script replace a newex %s print again" % S,  # keeps the cord
    "script send n 4",
    "script connectcolor n 0 a 0 3",
    "script disconnect n 0 a 0",
    "script send n 5",                          # nothing: no cord
    "script disconnect n 0 a 0",
    "script connect n 0 a 7",
    "script class c print again",
    "script sendbox c bang",
    "script nth m print 2",
    "script send m first",
    "script nth m print 9",
    "script selected s",
    "script move a 10.5 20",                    # a float for a long: ignored
    "script move a 10 20",
    "script offset a 1 1",
    "script offsetfrom a n 1 0 0",
    "script size a 80 30",
    "script hide a",
    "script show a",
    "script ignoreclick a",
    "script respondtoclick a",
    "script background a 1",
    "script bringtofront a",
    "script sendtoback a",
    "script hidden new h newex %s print hidden" % S,
    "script send h still works",
    "script comment anything",
    "script delete a",
    "script send a 1",
    "script send c 1",                          # c named the same box
    "script delete b",
    "script frobnicate a",
    "script replace z newex %s print zed" % S,
    "script send z made by replace",
    "script replace z newex %s no_such_class" % S,
    "script send z 1",
    "script",
    "script 1 2",
    "objectname late",
]

# pvar through names: made before its box, connected at the loadbang pass,
# following a name that moves to another box and a deleted box.
PVAR = [
    "@topvar bang",
    "@topvar 1",
    "script new x newex %s t b" % S,            # the name moves: x is a trigger now
    "script send x bang",
    "script delete x",
    "script send x bang",
    "script new x newex %s + 100" % S,
    "script send x 1",
    "@topvar 2",
    "script delete x",
    "@topvar 3",
]

# Window settings without a window: kept, applied, answered.
WINDOW = [
    "window getsize",
    "window getflags",
    "window gettitle",
    "window size 10 40 300 400",
    "window flags nogrow noclose",
    "window getsize",
    "window exec",
    "window getsize",
    "window getflags",
    "window notitle",
    "window exec",
    "window gettitle",
    "window title",
    "window exec",
    "window gettitle",
    "window",
    "window 1",
    "window nonsense",
    "pname",
    "frobnicate",
]


def self_patch(path):
    """A message box deletes itself by script while it sends; another
    scripts a box it deleted earlier in the same message."""
    p = Patch()
    tp = p.obj(400, 10, 'thispatcher')
    rtp = p.obj(400, 40, 'r tp')
    p.connect(rtp, 0, tp, 0)
    b = p.obj(400, 70, 'print b')
    p.records.append("#P objectname b;")
    me = p.msg(10, 100, 'script send b first, script delete self, script send b never')
    p.records.append("#P objectname self;")
    p.connect(me, 0, tp, 0)
    other = p.msg(10, 130, '; tp script delete b; tp script send b 1')
    after = p.msg(10, 160, '; tp script send self bang; tp script new b newex 50 50 60 196617 '
                  'print new; tp script send b works')
    lb = p.obj(10, 10, 'loadbang')
    dl = p.obj(80, 10, 'del 1')
    fan = p.obj(10, 40, 't b b b')
    p.connect(lb, 0, dl, 0)
    p.connect(dl, 0, fan, 0)
    p.connect(fan, 2, me, 0)
    p.connect(fan, 1, other, 0)
    p.connect(fan, 0, after, 0)
    p.write(path)


def main():
    self_patch(os.path.join(HERE, 'self_delete.pat'))
    steps_patch(os.path.join(HERE, 'keywords.pat'), KEYWORDS)
    steps_patch(os.path.join(HERE, 'pvar.pat'), PVAR, extras=[
        ('r topvar', 0, '', None, 'newex'),
        ('pvar x 2', 2, 'pvar', None, 'newex'),
        ('t b 1', 2, 'x', 'x', 'newex'),
        ('pvar nobody', 1, 'nobody', None, 'newex'),
        ('pvar y -1', 0, '', None, 'newex'),
    ], wires=[(0, 0, 1, 0), (0, 0, 3, 0)])
    steps_patch(os.path.join(HERE, 'window.pat'), WINDOW)


if __name__ == '__main__':
    main()
