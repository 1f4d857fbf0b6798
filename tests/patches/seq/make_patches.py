#!/usr/bin/env python3
"""Writes the golden patches of tests/patches/seq.

usage: make_patches.py            (run from anywhere; rewrites the .pat files)

Each scenario is one object (seq or follow) fed by message boxes at fixed
logical times (`delay T` from a loadbang). What the object's outlets give is
printed with the logical time it came at: an outlet goes through
`t i b` (the bang first, into a `timer` started at load, whose time goes
into the cold inlet of `pack 0 0`), then the value into pack's hot inlet,
so a line reads "LABEL: VALUE TIME". The .out files are the program's output
(`kivrt --nogui --batch NAME.pat`), checked by hand against the scenarios.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import patchdoc  # noqa: E402


def timed_print(p, src, outlet, label, x, y, timer_start):
    """src's outlet printed as "label: VALUE TIME"."""
    t = p.obj(x, y, 't i b')
    tm = p.obj(x + 60, y + 25, 'timer')
    pk = p.obj(x, y + 50, 'pack 0 0')
    pr = p.obj(x, y + 75, 'print %s' % label)
    p.connect(src, outlet, t, 0)
    p.connect(timer_start, 0, tm, 0)
    p.connect(t, 1, tm, 1)
    p.connect(tm, 0, pk, 1)
    p.connect(t, 0, pk, 0)
    p.connect(pk, 0, pr, 0)


def timed_bang(p, src, outlet, label, x, y, timer_start):
    """A bang outlet printed as "label: TIME"."""
    tm = p.obj(x, y, 'timer')
    pr = p.obj(x, y + 25, 'print %s' % label)
    p.connect(timer_start, 0, tm, 0)
    p.connect(src, outlet, tm, 1)
    p.connect(tm, 0, pr, 0)


def scenario(p, x, obj, events, outs):
    """obj fed with events [(time, message text)]; outs [(outlet, label,
    kind)] with kind 'int' or 'bang'. Returns the object's index."""
    lb = p.obj(x, 10, 'loadbang')
    o = p.obj(x, 200, obj)
    for k, (time, text) in enumerate(events):
        m = p.msg(x + 200, 40 + 16 * k, text)
        if time == 0:
            p.connect(lb, 0, m, 0)
        else:
            d = p.obj(x + 100, 40 + 16 * k, 'delay %d' % time)
            p.connect(lb, 0, d, 0)
            p.connect(d, 0, m, 0)
        p.connect(m, 0, o, 0)
    for k, (outlet, label, kind) in enumerate(outs):
        if kind == 'int':
            timed_print(p, o, outlet, label, x + 120 * k, 240, lb)
        else:
            timed_bang(p, o, outlet, label, x + 120 * k, 240, lb)
    return o


def record_play():
    """seq: record with timing, print, play at normal, double and half
    speed, a delay before the first event, a long gap kept by null events."""
    p = Patch()
    scenario(p, 10, 'seq', [
        (0, 'record, 144, 60, 100'),
        (300, '128, 60, 0'),
        (450, '192, 5'),
        (700, '176, 7, 99, 240, 1, 2, 3, 4, 5, 247, 248'),
        (1000, 'stop, print, bang'),
        (2000, 'start 2048'),
        (3000, 'start 512'),
        (5000, 'delay 100, start 0'),
        (6000, 'delay 70000, start, 144'),
        (6200, 'stop, hook 2, print'),
    ], [(0, 'byte', 'int'), (1, 'end', 'bang')])
    p.write(os.path.join(HERE, 'record_play.pat'))


def gaps():
    """A 70-second gap stores a null event of 65535 ms; recording details:
    running status, a truncated message, an unterminated and an incomplete
    system-exclusive message, an empty sequence."""
    p = Patch()
    scenario(p, 10, 'seq', [
        (0, 'print, delay 5, bang, record, 144, 60, 100'),
        (70000, '128, 60, 0'),
        (70010, '62, 0, 144, 61'),
        (70020, '144, 62, 1, 240, 1, 2, 176, 1, 2, 240, 9'),
        (70030, 'stop, print, bang'),
    ], [(0, 'byte', 'int'), (1, 'end', 'bang')])
    p.write(os.path.join(HERE, 'gaps.pat'))


def ticks():
    """External ticks: `start -1` waits for `tick`; ticks every 20 ms (a bit
    slower than 1000/48 ms) play the sequence at 20/20.83 of its speed; the
    first tick only counts."""
    p = Patch()
    o = scenario(p, 10, 'seq', [
        (0, 'record, 144, 60, 100'),
        (500, '128, 60, 0'),
        (1000, '144, 62, 90'),
        (1001, 'stop'),
        (2000, 'start -1'),
    ], [(0, 'byte', 'int'), (1, 'end', 'bang')])
    lb = p.obj(500, 10, 'loadbang')
    d = p.obj(500, 40, 'delay 2000')
    met = p.obj(500, 70, 'metro 20')
    tick = p.msg(500, 100, 'tick')
    stop = p.msg(600, 100, 'stop')
    p.connect(lb, 0, d, 0)
    p.connect(d, 0, met, 0)
    p.connect(met, 0, tick, 0)
    p.connect(tick, 0, o, 0)
    p.connect(o, 1, stop, 0)
    p.connect(stop, 0, met, 0)
    p.write(os.path.join(HERE, 'ticks.pat'))


def files():
    """Writing a MIDI file and a text file and reading both back; the text
    score fixture; a text file with a bad line; a file of neither form; a
    format-1 file from the corpus (tracks merged, tempo changes); `dump`.
    Reading is deferred (low priority): each read is printed 10 ms later."""
    p = Patch()
    scenario(p, 10, 'seq', [
        (0, 'record, 144, 60, 100'),
        (250, '128, 60, 0, 240, 1, 2, 3, 4, 5, 6, 7, 247'),
        (1300, '192, 9, 224, 0, 64'),
        (1400, 'stop, write seq_out.mid, write seq_out.txt'),
    ], [])
    scenario(p, 400, 'seq', [
        (1500, 'read seq_out.mid'), (1510, 'print'),
        (1520, 'read seq_out.txt'), (1530, 'print'),
        (1600, 'read score.txt'), (1610, 'print'),
        (1620, 'read bad.txt'), (1630, 'print, read missing.mid'),
        (1700, 'read notes.bin'),
        (1800, 'read fmt1_tempo.mid'), (1810, 'print'),
        (1820, 'dump fmt0_basic.mid'),
    ], [])
    p.write(os.path.join(HERE, 'files.pat'))


def follow():
    """follow: skipped, extra and octave-shifted notes; the skip limit and
    the time window; next; the argument errors."""
    p = Patch()
    scenario(p, 10, 'follow', [
        (0, 'record, 60'), (100, '62'), (200, '64'), (300, '65'), (400, '67'),
        (500, '72'),
        (600, 'stop, next, follow 0'),
        (700, '60'),
        (710, '64'),
        (720, '62'),
        (730, '50'),
        (740, '67'),
        (750, '84'),
        (760, 'next'),
        (770, 'next, 72'),
        (800, 'follow 2, bang'),
    ], [(0, 'index', 'int'), (1, 'pitch', 'int')])
    scenario(p, 400, 'follow -o score.txt', [
        (0, 'follow 0'),
        (10, '72'),
        (20, '55'),
        (30, '52'),
    ], [(0, 'oct', 'int')])
    scenario(p, 800, 'follow score.txt 0', [
        (0, 'follow 0, 64'),
        (10, '62'),
    ], [(0, 'skip0', 'int')])
    for k, text in enumerate(['follow 5', 'follow score.txt x', 'follow score.txt 1 y',
                              'follow missing.txt']):
        p.obj(1200, 10 + 30 * k, text)
    p.write(os.path.join(HERE, 'follow.pat'))


Patch = patchdoc.Patch

if __name__ == '__main__':
    record_play()
    gaps()
    ticks()
    files()
    follow()
