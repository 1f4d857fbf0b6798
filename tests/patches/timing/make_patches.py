#!/usr/bin/env python3
"""Writes the golden patches of tests/patches/timing and tests/patches/operators.

usage: make_patches.py            (run from anywhere; rewrites the .pat files)

Each patch is a table of cases. A case is a row of boxes started by its own
`loadbang`; the loadbang pass reaches the newest boxes first, so rows are
written last case first and the transcript reads in table order. Numbers are
fed by banging an operator: `+ N` outputs N (its left operand is 0), `+ 2.5`
outputs 2.5. A `timer` started by the row's loadbang turns bangs into the
logical time at which they came. The .out files are the programs's output
(`kivrt --nogui --batch NAME.pat`), checked by hand against the cases.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import patchdoc  # noqa: E402


class Patch(patchdoc.Patch):
    """A table of cases: rows, each started by its own loadbang."""

    def __init__(self):
        super().__init__()
        self.rows = []  # functions adding one case each

    def row(self, fn):
        self.rows.append(fn)
        return fn

    def write(self, path):
        # Rows last to first: the newest loadbang fires first.
        n_rows = len(self.rows)
        for k in reversed(range(n_rows)):
            self.rows[k](self, 40 * k + 10)
        super().write(path, height=40 * n_rows + 40)


def chain(p, y, texts, x0=10, dx=110):
    """Boxes left to right, each outlet 0 into the next one's inlet 0."""
    boxes = [p.obj(x0 + dx * k, y, t) for k, t in enumerate(texts)]
    for a, b in zip(boxes, boxes[1:]):
        p.connect(a, 0, b, 0)
    return boxes


# ---------------------------------------------------------------------------
# operators

def op_case(label, left, op):
    """loadbang -> [+ left] -> [op] -> [print label]"""
    def add(p, y):
        chain(p, y, ['loadbang', '+ %s' % left, op, 'print %s' % label])
    return add


def operators_table():
    p = Patch()
    cases = [
        # int forms
        ('add', '3', '+ 4'), ('add-wraps', '2147483647', '+ 1'),
        ('sub', '3', '- 10'), ('mul', '6', '* 7'), ('mul-wraps', '65536', '* 65536'),
        ('div', '7', '/ 2'), ('div-neg', '-7', '/ 2'), ('div-by-0', '7', '/ 0'),
        ('div-min', '-2147483648', '/ -1'),
        ('mod', '-7', '% 3'), ('mod-by-0', '7', '% 0'), ('mod-min', '-2147483648', '% -1'),
        ('gt', '3', '> 2'), ('gt-eq', '2', '> 2'), ('ge', '2', '>= 2'), ('lt', '2', '< 3'),
        ('le', '4', '<= 3'), ('eq', '2', '== 2'), ('ne', '2', '!= 2'),
        ('and', '6', '& 3'), ('or', '6', '| 3'), ('land', '3', '&& 0'), ('lor', '0', '|| 5'),
        ('shl', '1', '<< 3'), ('shl-33', '1', '<< 33'), ('shl-neg', '1', '<< -1'),
        ('shr', '-8', '>> 1'), ('shr-33', '-8', '>> 33'),
        # a float into an int form is truncated toward zero
        ('int-of-3.9', '3.9', '+ 1'), ('int-of--3.9', '-3.9', '+ 1'),
        # float forms: a float argument switches
        ('fadd', '2', '+ 1.5'), ('fsub', '1', '- 0.25'), ('fmul', '3', '* 0.5'),
        ('fdiv', '10', '/ 4.'), ('fdiv-by-0', '1', '/ 0.'), ('fmod', '-7.5', '% 3.'),
        ('fgt', '3', '> 2.5'), ('feq', '2.5', '== 2.5'), ('fle', '2.6', '<= 2.5'),
        # abs
        ('abs', '-5', 'abs'), ('abs-trunc', '-7.9', 'abs'), ('fabs', '-2.5', 'abs 0.'),
        ('abs-min', '-2147483648', 'abs'),
    ]
    for c in cases:
        p.row(op_case(*c))

    # The right inlet is cold: it stores; the bang at the left computes.
    @p.row
    def cold(p, y):
        lb = p.obj(10, y, 'loadbang')
        op = p.obj(120, y, '- 100')
        five = p.obj(300, y, '+ 5')  # further right: receives the bang first
        pr = p.obj(120, y + 20, 'print cold')
        p.connect(lb, 0, op, 0)
        p.connect(lb, 0, five, 0)
        p.connect(five, 0, op, 1)
        p.connect(op, 0, pr, 0)

    # Right inlets of the float form take ints; of the int form, floats
    # (truncated).
    @p.row
    def right_conv(p, y):
        lb = p.obj(10, y, 'loadbang')
        a = p.obj(120, y, '+ 1.5')
        b = p.obj(230, y, '+ 1')
        n = p.obj(400, y, '+ 2.7')
        pa = p.obj(120, y + 20, 'print right-float')
        pb = p.obj(230, y + 20, 'print right-int')
        p.connect(lb, 0, a, 0)
        p.connect(lb, 0, b, 0)
        p.connect(lb, 0, n, 0)
        p.connect(n, 0, a, 1)
        p.connect(n, 0, b, 1)
        p.connect(a, 0, pa, 0)
        p.connect(b, 0, pb, 0)

    p.write(os.path.join(HERE, '..', 'operators', 'arith.pat'))


def accum_random_table():
    p = Patch()

    def accum_case(label, create, times):
        def add(p, y):
            lb = p.obj(10, y, 'loadbang')
            acc = p.obj(120, y, create)
            t = p.obj(300, y, '+ %s' % times)
            pr = p.obj(120, y + 20, 'print %s' % label)
            p.connect(lb, 0, acc, 0)
            p.connect(lb, 0, t, 0)
            p.connect(t, 0, acc, 2)
            p.connect(acc, 0, pr, 0)
        return add

    # int accum: the product rounded half away from zero
    p.row(accum_case('accum-2x1.25', 'accum 2', '1.25'))
    p.row(accum_case('accum--2x1.25', 'accum -2', '1.25'))
    p.row(accum_case('accum-3x0.5', 'accum 3', '0.5'))
    p.row(accum_case('faccum-2x1.25', 'accum 2.', '1.25'))

    # middle inlet adds
    @p.row
    def accum_add(p, y):
        lb = p.obj(10, y, 'loadbang')
        acc = p.obj(120, y, 'accum 10')
        t = p.obj(300, y, '+ 5')
        pr = p.obj(120, y + 20, 'print accum-add')
        p.connect(lb, 0, acc, 0)
        p.connect(lb, 0, t, 0)
        p.connect(t, 0, acc, 1)
        p.connect(acc, 0, pr, 0)

    # random: range 1 gives 0; equal seeds give equal sequences. Three
    # bangs from a metro stopped after 2 ms.
    def random_case(label, create):
        def add(p, y):
            lb, m, r, pr = chain(p, y, ['loadbang', 'metro 1', create, 'print %s' % label])
            d = p.obj(500, y, 'delay 2.5')
            z = p.obj(610, y, '* 0')
            p.connect(lb, 0, d, 0)
            p.connect(d, 0, z, 0)
            p.connect(z, 0, m, 0)
        return add

    p.row(random_case('range-1', 'random 1 5'))
    p.row(random_case('seed-7', 'random 1000 7'))
    p.row(random_case('seed-7-again', 'random 1000 7'))
    p.row(random_case('seed-8', 'random 1000 8'))
    p.write(os.path.join(HERE, '..', 'operators', 'accum_random.pat'))


def errors_patch():
    p = Patch()
    for k, text in enumerate(['& 1.5', '| 1.5', '&& 1.5', '|| 1.5', '<< 1.5', '>> 1.5',
                              'accum foo']):
        p.obj(10, 10 + 30 * k, text)
    p.write(os.path.join(HERE, '..', 'operators', 'errors.pat'))


# ---------------------------------------------------------------------------
# timing

def stopper(p, lb, m, ms, x=500, y=0):
    """loadbang -> [delay ms] -> [* 0] -> the metro: int 0 stops it."""
    d = p.obj(x, y, 'delay %s' % ms)
    z = p.obj(x + 110, y, '* 0')
    p.connect(lb, 0, d, 0)
    p.connect(d, 0, z, 0)
    p.connect(z, 0, m, 0)


def timed(p, y, label, x=10):
    """A loadbang and a timer it starts; returns (loadbang, timer): bangs
    into the timer's right inlet print their time."""
    lb = p.obj(x, y, 'loadbang')
    t = p.obj(x + 220, y + 20, 'timer')
    pr = p.obj(x + 330, y + 20, 'print %s' % label)
    p.connect(lb, 0, t, 0)
    p.connect(t, 0, pr, 0)
    return lb, t


def metro_patch():
    p = Patch()

    def metro_case(label, create, stop_ms):
        def add(p, y):
            lb, t = timed(p, y, label)
            m = p.obj(120, y, create)
            p.connect(lb, 0, m, 0)
            p.connect(m, 0, t, 1)
            stopper(p, lb, m, stop_ms, y=y)
        return add

    # 10 s of ticks on k x interval, stopped by int 0 at 10 s (the stopping
    # delay was placed first, so it runs before the tick due then).
    p.row(metro_case('metro-250', 'metro 250', '10000'))
    p.row(metro_case('metro-312.5', 'metro 312.5', '2000'))
    # a symbol first argument: every 5 ms
    p.row(metro_case('metro-sym', 'metro fast', '20'))
    # 0 becomes 0.001 ms
    p.row(metro_case('metro-0', 'metro 0', '0.0035'))

    # the right inlet at 5 ms: 0 becomes 0.02 ms; the tick already placed
    # (at 10) stays
    @p.row
    def right(p, y):
        lb, t = timed(p, y, 'metro-ft1-0')
        m = p.obj(120, y, 'metro 10')
        d = p.obj(600, y + 20, 'delay 5')
        z = p.obj(710, y + 20, '+ 0')
        p.connect(lb, 0, m, 0)
        p.connect(m, 0, t, 1)
        p.connect(lb, 0, d, 0)
        p.connect(d, 0, z, 0)
        p.connect(z, 0, m, 1)
        stopper(p, lb, m, '10.05', y=y)

    # float 0.7 stops (truncated to 0); a nonzero int starts
    @p.row
    def float_stop(p, y):
        lb, t = timed(p, y, 'metro-float')
        m = p.obj(120, y, 'metro 10')
        one = p.obj(120, y + 20, '+ 1')
        p.connect(lb, 0, one, 0)
        p.connect(one, 0, m, 0)
        p.connect(m, 0, t, 1)
        d = p.obj(500, y, 'delay 25')
        z = p.obj(610, y, '+ 0.7')
        p.connect(lb, 0, d, 0)
        p.connect(d, 0, z, 0)
        p.connect(z, 0, m, 0)

    p.write(os.path.join(HERE, 'metro.pat'))


def delay_timer_patch():
    p = Patch()

    def delay_case(label, create, feed=None, inlet=0):
        def add(p, y):
            lb, t = timed(p, y, label)
            d = p.obj(120, y, create)
            p.connect(d, 0, t, 1)
            if feed is not None:
                f = p.obj(600, y + 20, '+ %s' % feed)
                p.connect(lb, 0, f, 0)
                p.connect(f, 0, d, inlet)
            if feed is None or inlet == 1:
                p.connect(lb, 0, d, 0)
        return add

    p.row(delay_case('delay-100', 'delay 100'))
    p.row(delay_case('del-12.5', 'del 12.5'))
    p.row(delay_case('delay-neg', 'delay -5'))
    p.row(delay_case('delay-int', 'delay 10', feed='40'))
    p.row(delay_case('delay-ft1', 'delay 10', feed='70', inlet=1))
    p.row(delay_case('delay-ft1-neg', 'delay 10', feed='-70', inlet=1))

    # a bang to a pending delay moves it: one bang, 100 ms after the last
    @p.row
    def retrigger(p, y):
        lb, t = timed(p, y, 'retrigger')
        d = p.obj(120, y, 'delay 100')
        again = p.obj(600, y + 20, 'delay 30')
        p.connect(lb, 0, d, 0)
        p.connect(lb, 0, again, 0)
        p.connect(again, 0, d, 0)
        p.connect(d, 0, t, 1)

    # timer: between two bangs; before any left bang, since creation
    @p.row
    def timer_two(p, y):
        lb, t = timed(p, y, 'timer')
        d = p.obj(120, y, 'delay 123.5')
        p.connect(lb, 0, d, 0)
        p.connect(d, 0, t, 1)

    @p.row
    def timer_unstarted(p, y):
        lb = p.obj(10, y, 'loadbang')
        d = p.obj(120, y, 'delay 50')
        t = p.obj(230, y + 20, 'timer')
        pr = p.obj(340, y + 20, 'print timer-unstarted')
        p.connect(lb, 0, d, 0)
        p.connect(d, 0, t, 1)
        p.connect(t, 0, pr, 0)

    p.write(os.path.join(HERE, 'delay_timer.pat'))


def line_patch():
    p = Patch()

    def ramp(label, create, target, ramp_ms=None, grain=None, later=None):
        """[line] gets the ramp time (and grain) first, then the target;
        `later` is a second target sent 200 ms later without a ramp time."""
        def add(p, y):
            lb, t = timed(p, y, label + '-end')
            ln = p.obj(120, y, create)
            pr = p.obj(120, y + 20, 'print %s' % label)
            p.connect(ln, 0, pr, 0)
            p.connect(ln, 1, t, 1)
            tg = p.obj(450, y, '+ %s' % target)
            p.connect(lb, 0, tg, 0)
            p.connect(tg, 0, ln, 0)
            if ramp_ms is not None:
                r = p.obj(560, y, '+ %s' % ramp_ms)  # further right: first
                p.connect(lb, 0, r, 0)
                p.connect(r, 0, ln, 1)
            if grain is not None:
                g = p.obj(670, y, '+ %s' % grain)
                p.connect(lb, 0, g, 0)
                p.connect(g, 0, ln, 2)
            if later is not None:
                d = p.obj(450, y + 20, 'delay 200')
                v = p.obj(560, y + 20, '+ %s' % later)
                p.connect(lb, 0, d, 0)
                p.connect(d, 0, v, 0)
                p.connect(v, 0, ln, 0)
        return add

    # 100 ms, grain 20: 5 steps, 4 values at 0..60, the target at 80, bang
    p.row(ramp('ramp', 'line', '100', ramp_ms='100'))
    # float mode (0. 0 gives grain 20): thirds
    p.row(ramp('framp', 'line 0. 0', '1.', ramp_ms='50'))
    # a grain from the right inlet; a second target without ramp time jumps
    p.row(ramp('grain', 'line 0', '-30', ramp_ms='30', grain='10', later='7'))
    # ramp time below grain + 1: one step, the target at once, no bang
    p.row(ramp('short', 'line 5', '9', ramp_ms='20'))
    # no ramp time: a jump
    p.row(ramp('jump', 'line 5', '9'))
    # a grain below 1 is 1
    p.row(ramp('grain-small', 'line 0 0.25', '3', ramp_ms='3'))

    # a new target during a ramp starts from the running value
    @p.row
    def retarget(p, y):
        lb, t = timed(p, y, 'retarget-end')
        ln = p.obj(120, y, 'line 0 10')
        pr = p.obj(120, y + 20, 'print retarget')
        p.connect(ln, 0, pr, 0)
        p.connect(ln, 1, t, 1)
        tg = p.obj(450, y, '+ 100')
        r = p.obj(560, y, '+ 50')
        p.connect(lb, 0, tg, 0)
        p.connect(lb, 0, r, 0)
        p.connect(tg, 0, ln, 0)
        p.connect(r, 0, ln, 1)
        d = p.obj(450, y + 20, 'delay 25')
        tg2 = p.obj(560, y + 20, '+ 0')
        r2 = p.obj(670, y + 20, '+ 20')
        p.connect(d, 0, tg2, 0)
        p.connect(d, 0, r2, 0)
        p.connect(tg2, 0, ln, 0)
        p.connect(r2, 0, ln, 1)
        p.connect(lb, 0, d, 0)

    p.write(os.path.join(HERE, 'line.pat'))


def pipe_patch():
    p = Patch()

    # 1 2.5 100: an int and a float outlet; the float (right) comes first
    @p.row
    def two(p, y):
        lb, t = timed(p, y, 'pipe-time')
        pi = p.obj(120, y, 'pipe 1 2.5 100')
        p0 = p.obj(120, y + 20, 'print pipe-int')
        p1 = p.obj(230, y + 20, 'print pipe-float')
        mark = p.obj(500, y, 'delay 100')
        p.connect(lb, 0, pi, 0)
        p.connect(pi, 0, p0, 0)
        p.connect(pi, 1, p1, 0)
        p.connect(lb, 0, mark, 0)
        p.connect(mark, 0, t, 1)

    # several pending values: a ramp 10, 20, 30, 40 (at 0, 10, 20, 30)
    # through a 25 ms pipe; its input comes out in order, 25 ms later
    @p.row
    def several(p, y):
        lb = p.obj(10, y, 'loadbang')
        ln = p.obj(120, y, 'line 0 10')
        tg = p.obj(450, y, '+ 40')
        r = p.obj(560, y, '+ 40')
        pi = p.obj(120, y + 20, 'pipe 25')
        pr = p.obj(230, y + 20, 'print pipe-25')
        p.connect(lb, 0, tg, 0)
        p.connect(lb, 0, r, 0)
        p.connect(r, 0, ln, 1)
        p.connect(tg, 0, ln, 0)
        p.connect(ln, 0, pi, 0)
        p.connect(pi, 0, pr, 0)

    # flush at 25 ms: the pending values newest first, at once; clear: none.
    # The value arriving later (40 at 30) still comes out 100 ms after it.
    def pending(label, message):
        def add(p, y):
            lb = p.obj(10, y, 'loadbang')
            ln = p.obj(120, y, 'line 0 10')
            tg = p.obj(450, y, '+ 40')
            r = p.obj(560, y, '+ 40')
            pi = p.obj(120, y + 20, 'pipe 100')
            pr = p.obj(230, y + 20, 'print %s' % label)
            d = p.obj(670, y, 'delay 25')
            m = p.msg(670, y + 20, message)
            p.connect(lb, 0, d, 0)
            p.connect(d, 0, m, 0)
            p.connect(m, 0, pi, 0)
            p.connect(lb, 0, tg, 0)
            p.connect(lb, 0, r, 0)
            p.connect(r, 0, ln, 1)
            p.connect(tg, 0, ln, 0)
            p.connect(ln, 0, pi, 0)
            p.connect(pi, 0, pr, 0)
        return add

    p.row(pending('pipe-flush', 'flush'))
    p.row(pending('pipe-clear', 'clear'))

    # eleven arguments: the first ten are used, the tenth (10) the delay;
    # nine values out right to left
    @p.row
    def eleven(p, y):
        lb = p.obj(10, y, 'loadbang')
        pi = p.obj(120, y, 'pipe 1 2 3 4 5 6 7 8 9 10 11')
        for k in range(9):
            pr = p.obj(120 + 60 * k, y + 20, 'print out%d' % (k + 1))
            p.connect(pi, k, pr, 0)
        p.connect(lb, 0, pi, 0)

    # no argument: value 0, delay 0 (from the scheduler, after the loadbang)
    @p.row
    def bare(p, y):
        chain(p, y, ['loadbang', '+ 3', 'pipe', 'print pipe-bare'])

    # a negative delay is 0; a float into an int value is truncated
    @p.row
    def neg(p, y):
        lb = p.obj(10, y, 'loadbang')
        pi = p.obj(120, y, 'pipe 0 -20')
        v = p.obj(450, y, '+ 4.8')
        pr = p.obj(120, y + 20, 'print pipe-neg')
        p.connect(lb, 0, v, 0)
        p.connect(v, 0, pi, 0)
        p.connect(pi, 0, pr, 0)

    p.write(os.path.join(HERE, 'pipe.pat'))


def setclock_patch():
    p = Patch()

    # mul 2: 2.5 ms of setclock time a 5 ms tick; a 10 ms metro on it ticks
    # every 20 ms of scheduler time (the first at once)
    @p.row
    def mul(p, y):
        p.obj(700, y, 'setclock sc-mul mul 2')
        lb, t = timed(p, y, 'on-mul')
        m = p.obj(120, y, 'metro 10 sc-mul')
        p.connect(lb, 0, m, 0)
        p.connect(m, 0, t, 1)
        stopper(p, lb, m, '100', y=y)

    # ext: its time stays 0: a metro on it ticks once
    @p.row
    def ext(p, y):
        p.obj(700, y, 'setclock sc-ext ext')
        lb, t = timed(p, y, 'on-ext')
        m = p.obj(120, y, 'metro 10 sc-ext')
        p.connect(lb, 0, m, 0)
        p.connect(m, 0, t, 1)

    # interp: a number every 40 ms says how far the time moves by the next
    # one (here 20: half speed); the setclock spreads it over its ticks
    @p.row
    def interp(p, y):
        sc = p.obj(700, y, 'setclock sc-interp interp')
        lb, t = timed(p, y, 'on-interp')
        m = p.obj(120, y, 'metro 5 sc-interp')
        drv = p.obj(700, y + 20, 'metro 40')
        n = p.obj(600, y + 20, '+ 20')
        p.connect(lb, 0, m, 0)
        p.connect(m, 0, t, 1)
        p.connect(lb, 0, drv, 0)
        p.connect(drv, 0, n, 0)
        p.connect(n, 0, sc, 0)
        stopper(p, lb, m, '130', x=300, y=y)

    # pass: the setclock's time is what arrives; a ramp 0..100 (grain 10
    # over 100 ms) drives it, and a 25 ms metro on it
    @p.row
    def pass_(p, y):
        sc = p.obj(700, y, 'setclock sc-pass')
        lb, t = timed(p, y, 'on-pass')
        m = p.obj(120, y, 'metro 25 sc-pass')
        ln = p.obj(700, y + 20, 'line 0 10')
        tg = p.obj(600, y + 20, '+ 100')
        r = p.obj(760, y + 20, '+ 100')
        p.connect(lb, 0, m, 0)
        p.connect(m, 0, t, 1)
        p.connect(lb, 0, tg, 0)
        p.connect(lb, 0, r, 0)
        p.connect(r, 0, ln, 1)
        p.connect(tg, 0, ln, 0)
        p.connect(ln, 0, sc, 0)
        stopper(p, lb, m, '150', x=300, y=y)

    # add: each number moves time on by that much; 40 ms of time every
    # 10 ms drives a 100 ms metro 4 times as fast as the scheduler would
    @p.row
    def add(p, y):
        sc = p.obj(700, y, 'setclock sc-add add')
        lb, t = timed(p, y, 'on-add')
        m = p.obj(120, y, 'metro 100 sc-add')
        drv = p.obj(700, y + 20, 'metro 10')
        n = p.obj(600, y + 20, '+ 40')
        p.connect(lb, 0, m, 0)
        p.connect(m, 0, t, 1)
        p.connect(lb, 0, drv, 0)
        p.connect(drv, 0, n, 0)
        p.connect(n, 0, sc, 0)
        stopper(p, lb, m, '95', x=300, y=y)
        stopper(p, lb, drv, '95', x=300, y=y + 20)

    # a metro whose setclock comes later in the document stays on the
    # scheduler
    @p.row
    def later(p, y):
        lb, t = timed(p, y, 'before-setclock')
        m = p.obj(120, y, 'metro 30 sc-late')
        sc = p.obj(700, y, 'setclock sc-late')
        p.connect(lb, 0, m, 0)
        p.connect(m, 0, t, 1)
        stopper(p, lb, m, '100', y=y)

    # mul, ext and interp tick for ever: the patch ends with a quit
    @p.row
    def quit(p, y):
        lb = p.obj(10, y, 'loadbang')
        d = p.obj(120, y, 'delay 200')
        q = p.msg(230, y, '; kiv quit')
        p.connect(lb, 0, d, 0)
        p.connect(d, 0, q, 0)

    p.write(os.path.join(HERE, 'setclock.pat'))


def setclock_errors_patch():
    p = Patch()
    for k, text in enumerate(['setclock', 'setclock 5', 'setclock sc-bad warp',
                              'setclock sc-dup', 'setclock sc-dup mul']):
        p.obj(10, 10 + 30 * k, text)
    p.write(os.path.join(HERE, 'setclock_errors.pat'))


if __name__ == '__main__':
    operators_table()
    accum_random_table()
    errors_patch()
    metro_patch()
    delay_timer_patch()
    line_patch()
    pipe_patch()
    setclock_patch()
    setclock_errors_patch()
