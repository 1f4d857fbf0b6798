#!/usr/bin/env python3
"""Writes the MIDI golden patches (run with the loop driver)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from patchdoc import Patch  # noqa: E402


def receivers(p, table, y0):
    """kv_midirecv boxes, each into a print; the channel outlet printed when
    a name for it is given."""
    y = y0
    for kind, index, name, chname in table:
        r = p.obj(10, y, "kv_midirecv %s %d" % (kind, index))
        pr = p.obj(200, y, "print %s" % name)
        p.connect(r, 0, pr, 0)
        if chname:
            pc = p.obj(400, y, "print %s" % chname)
            p.connect(r, 1, pc, 0)
        y += 20
    return y


def demux():
    p = Patch()
    y = receivers(p, [
        ("note", 0, "notes", "notes-ch"),
        ("note", 19, "note19", None),
        ("note", 3, "note3", None),
        ("control", 1, "ctl1", None),
        ("program", 0, "pgm", "pgm-ch"),
        ("bend", 0, "bend", None),
        ("pressure", 0, "touch", None),
        ("poly", 0, "poly", None),
        ("midiin", 0, "raw0", None),
        ("sysexin", 1, "sx1", None),
        ("rtin", 0, "rt0", None),
        ("tcin", 0, "tc0", None),
    ], 10)
    lb = p.obj(10, y + 20, "loadbang")
    m = p.msg(10, y + 40, "; "
              "#ML inject 1 10 146 60 100; "    # channel 3 of port b (offset 16): global 19
              "#ML inject 1 20 62 0; "          # running status: note on, channel 19
              "#ML inject 0 30 144 64 90 144 65 91; "  # two notes: only the first to note
              "#ML inject 0 40 176 7 99; "
              "#ML inject 0 50 192 5; "
              "#ML inject 0 60 224 0 64; "
              "#ML inject 0 70 208 33; "
              "#ML inject 0 80 162 60 20; "
              "#ML inject 0 90 130 60 0; "
              "#ML inject 1 100 240 1 2; "      # system exclusive over two packets
              "#ML inject 1 101 3 4 247; "
              "#ML inject 0 110 248; "
              "#ML inject 0 120 241 33; "
              "#ML inject 5 130 144 1 1; "      # no such port
              "#ML inject 0 140 144; "          # a status byte alone
              "#ML inject 1 150 61 1; "         # running status after the sysex: nothing
              "#ML echo 1; "
              "kiv midilist")
    p.connect(lb, 0, m, 0)
    s = p.obj(10, y + 80, "kv_midisend 0")
    d = p.obj(10, y + 60, "delay 200")
    lb2 = p.obj(100, y + 60, "loadbang")
    p.connect(lb2, 0, d, 0)
    out = p.msg(100, y + 80, "144 60 100, 128 60 0, 192, 7")
    p.connect(d, 0, out, 0)
    p.connect(out, 0, s, 0)
    lst = p.msg(300, y + 80, "176 1 2")
    p.connect(d, 0, lst, 0)
    s2 = p.obj(300, y + 100, "kv_midisend 1")
    p.connect(lst, 0, s2, 0)
    p.write(os.path.join(here, "demux.pat"), 500)


def overflow():
    # Counts the notes that arrive: each written packet must be dispatched.
    p = Patch()
    r = p.obj(10, 10, "kv_midirecv note 0")
    t = p.obj(10, 30, "t b")
    i = p.obj(10, 50, "i")
    inc = p.obj(10, 70, "+ 1")
    total = p.obj(100, 90, "i")
    pr = p.obj(100, 110, "print notes")
    p.connect(r, 0, t, 0)
    p.connect(t, 0, i, 0)
    p.connect(i, 0, inc, 0)
    p.connect(inc, 0, i, 1)
    p.connect(inc, 0, total, 1)
    lb = p.obj(200, 10, "loadbang")
    m = p.msg(200, 30, "; #ML big 0 5000; #ML flood 0 1000")
    p.connect(lb, 0, m, 0)
    d = p.obj(200, 50, "delay 5000")
    p.connect(lb, 0, d, 0)
    p.connect(d, 0, total, 0)
    p.connect(total, 0, pr, 0)
    p.write(os.path.join(here, "overflow.pat"))


def prefs():
    p = Patch()
    lb = p.obj(10, 10, "loadbang")
    m = p.msg(10, 30, "; kiv midilist")
    p.connect(lb, 0, m, 0)
    p.write(os.path.join(here, "prefs.pat"))
    p.write(os.path.join(here, "prefs_junk.pat"))
    p = Patch()
    lb = p.obj(10, 10, "loadbang")
    m = p.msg(10, 30, "; kiv midi portabbrev innum pa 3; kiv midi portoffset innum pb 32; "
              "kiv midi portabbrev outnum qb 26; kiv midi outenable 0 0; kiv midi loaddelay 1; kiv midilist")
    p.connect(lb, 0, m, 0)
    p.write(os.path.join(here, "prefs_first.pat"))


if __name__ == "__main__":
    demux()
    overflow()
    prefs()
