#!/usr/bin/env python3
"""Writes the MIDI object golden patches (run with the loop driver; the
ports come from each patch's preference file: input ports pa (letter a,
offset 0) and pb (letter b, offset 16), output ports qa (a, 0) and qb (b,
16), and the driver's echo on, so every byte sent is printed with its
logical time)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from patchdoc import Patch, case_table  # noqa: E402

PREFS = """kiv midi driverselect;
#MD inports pa pb;
#MD outports qa qb;
#MD echo 1;
#SM portabbrev innum pa 1;
#SM portabbrev innum pb 2;
#SM portoffset innum pb 16;
#SM portabbrev outnum qa 1;
#SM portabbrev outnum qb 2;
#SM portoffset outnum qb 16;
"""


def support(name):
    """The preference folder and the setup file of patch NAME."""
    d = os.path.join(here, name + ".pat.prefs")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "kivmidiprefs.txt"), "w") as f:
        f.write(PREFS)
    with open(os.path.join(here, name + ".pat.setup.cmake"), "w") as f:
        f.write("include(${CMAKE_CURRENT_LIST_DIR}/../midi/loop.cmake)\n")


def printed(p, obj, outlets, label, x, y):
    """Outlet j of obj into a print labelled LABEL.j."""
    for j in range(outlets):
        pr = p.obj(x + 90 * j, y, "print %s.%d" % (label, j))
        p.connect(obj, j, pr, 0)


def at(p, time, text, target, x, y):
    """A message box fired at logical time TIME (loadbang, delay) into
    target's left inlet."""
    lb = p.obj(x, y, "loadbang")
    d = p.obj(x, y + 20, "delay %d" % time)
    m = p.msg(x, y + 40, text)
    p.connect(lb, 0, d, 0)
    p.connect(d, 0, m, 0)
    if target is not None:
        p.connect(m, 0, target, 0)


def inputs():
    """Every channel input object per kind and channel, the port objects,
    enable, port re-selection, and a short packet."""
    p = Patch()
    table = [
        ("notein", 3, "n"), ("notein b 2", 2, "nb2"), ("notein 3", 2, "n3"), ("notein a", 3, "na"),
        ("notein b", 3, "nb"), ("ctlin", 3, "c"), ("ctlin 7", 2, "c7"), ("ctlin 7 1", 1, "c71"),
        ("ctlin 128 1", 1, "c0"), ("polyin", 3, "p"), ("polyin 60 1", 1, "p60"), ("pgmin", 2, "g"),
        ("pgmin 1", 1, "g1"), ("bendin", 2, "b"), ("bendin 18", 1, "b18"), ("touchin", 2, "t"),
        ("touchin b 1", 1, "tb1"), ("midiin b", 1, "mb"), ("sysexin b", 1, "sx"), ("rtin", 1, "rt"),
        ("rtin 1", 1, "rt1"),
    ]
    objs = {}
    y = 10
    for text, outs, label in table:
        o = p.obj(10, y, text)
        objs[label] = o
        printed(p, o, outs, label, 150, y)
        y += 22
    lb = p.obj(500, 10, "loadbang")
    m = p.msg(500, 30, "; "
              "#ML inject 0 10 144 60 100; "   # note on, channel 1 of port a
              "#ML inject 1 20 145 61 90; "    # channel 2 of port b: global 18
              "#ML inject 0 30 130 62 0; "     # note off, channel 3
              "#ML inject 0 40 176 7 99; "
              "#ML inject 0 45 176 0 5; "      # controller 0
              "#ML inject 0 50 160 60 30; "
              "#ML inject 0 55 160 61 31; "
              "#ML inject 0 60 192 0; "        # program 0 comes out as 1
              "#ML inject 1 65 225 0 100; "    # bend, global 18
              "#ML inject 1 70 208 33; "       # pressure, global 17
              "#ML inject 0 75 248; "
              "#ML inject 1 76 250; "
              "#ML inject 1 80 240 1 2 247; "
              "#ML inject 0 90 144 64 1; "     # notein disabled
              "#ML inject 1 100 146 65 2; "    # notein 3 moved to port b: global 19
              "#ML inject 1 110 176 7 11; "    # ctlin 7 1 moved to port b by its letter
              "#ML inject 0 120 144 66; "      # a short note reaches no channel object
              "#ML inject 0 130 144 67 3")     # enabled again
    p.connect(lb, 0, m, 0)
    at(p, 85, "enable 0", objs["n"], 500, 60)
    at(p, 95, "port b", objs["n3"], 500, 130)
    at(p, 105, "b", objs["c71"], 500, 200)
    at(p, 125, "enable 1", objs["n"], 500, 270)
    p.write(os.path.join(here, "inputs.pat"), 700)
    support("inputs")


def outputs():
    """Every output object's bytes (the driver's echo), channel and port
    selection, limits."""
    case_table([
        ("noteout", 3, 0, "1 100, 0 60, 0 -5, 0 300, 1 -3, 0 61, 2 2, 1 64, 0 62, 2 18, 0 63, 2 99, 0 64, 0 65.9"),
        ("noteout b 3", 3, 0, "1 90, 0 70"),
        ("ctlout", 3, 0, "0 64, 1 7, 0 100, 0 200"),
        ("ctlout 10 2", 3, 0, "0 5"),
        ("polyout 60 1", 3, 0, "0 30, 1 61, 0 31"),
        ("pgmout", 2, 0, "0 1, 0 0, 0 200, 0 5.7, 1 3, 0 10"),
        ("bendout 1", 2, 0, "0 64, 1 17, 0 1"),
        ("touchout", 2, 0, "0 20, 1 33, 0 21"),
        ("midiout", 1, 0, "0 144 60 100, 0 250"),
        ("midiout b", 1, 0, "0 248"),
        ("midiout 1", 1, 0, "0 249"),
        ("noteout", 3, 0, "0 enable 0, 0 60, 0 enable 1, 1 50, 0 61"),
        ("ctlout 7", 3, 0, "0 port b, 0 9, 0 a, 0 10, 0 port zz, 0 11"),
        ("midiout", 1, 0, "0 info"),
    ], os.path.join(here, "outputs.pat"))
    support("outputs")


def helpers():
    case_table([
        ("midiformat 2", 7, 1,
         "0 60 100, 1 60 20, 2 7 99, 3 5, 4 33, 5 100, 5 40, 5 66, 0 5, 0 61 a, 6 16, 0 1 2, 6 17, 3 0"),
        ("midiparse", 1, 7,
         "0 144, 0 60, 0 100, 0 62, 0 90, 0 128, 0 60, 0 0, 0 161, 0 60, 0 20, 0 178, 0 7, 0 99, "
         "0 195, 0 5, 0 6, 0 212, 0 33, 0 229, 0 0, 0 64, 0 240, 0 1, 0 2, 0 247, 0 3, "
         "0 144, 0 61, 0 248, 0 62, 0 145, 0 63, 0 bang, 0 64, 0 65, 0 150.5, 0 66.7, 0 67"),
        ("stripnote", 2, 2, "1 0, 0 60, 1 90, 0 61, 0 62.5, 1 0, 0 63.5"),
        ("sustain", 3, 2, "1 100, 0 60, 2 1, 1 0, 0 60, 0 61, 1 90, 0 62, 1 0, 0 62, 2 0, 0 63, "
                          "2 1, 0 64, 0 clear, 2 0, 0 65"),
    ], os.path.join(here, "helpers.pat"))
    support("helpers")


def roundtrip():
    """midiformat into midiparse: every kind comes back as it went in, on
    the channel set at midiformat's channel inlet."""
    p = Patch()
    m = p.msg(10, 30, "0 60 100, 1 61 20, 2 7 99, 3 5, 4 33, 5 100, 6 16, 0 62 0, 6 1, 5 0")
    r = p.obj(10, 60, "route 0 1 2 3 4 5 6")
    f = p.obj(10, 90, "midiformat 3")
    mp = p.obj(10, 120, "midiparse")
    lb = p.obj(10, 10, "loadbang")
    p.connect(lb, 0, m, 0)
    p.connect(m, 0, r, 0)
    for k in range(7):
        p.connect(r, k, f, k)
    p.connect(f, 0, mp, 0)
    printed(p, mp, 7, "rt", 10, 150)
    p.write(os.path.join(here, "roundtrip.pat"), 300)
    support("roundtrip")


def makenote():
    """makenote's note offs at their logical times (through noteout, so the
    driver's echo shows the times), stop, clear, negative durations."""
    p = Patch()
    mn = p.obj(10, 10, "makenote 90 500")
    no = p.obj(10, 40, "noteout")
    p.connect(mn, 0, no, 0)
    p.connect(mn, 1, no, 1)
    # One message box per time, so what happens at one time keeps its order.
    events = [
        (0, "60"),                      # off at 500, flushed by stop at 450
        (100, "in2 200, 62"),           # off at 300
        (200, "in2 -10, 63"),           # a negative duration counts as 0
        (400, "in2 1000, 65, 66"),
        (450, "stop"),                  # 60, 65, 66 at once, oldest first
        (600, "67"),
        (650, "clear"),                 # 67's note off never comes
        (700, "in1 70, in2 50, 68.9"),  # off at 750
    ]
    # in1/in2 reach makenote's other inlets through a route.
    r = p.obj(200, 10, "route in1 in2")
    p.connect(r, 0, mn, 1)
    p.connect(r, 1, mn, 2)
    p.connect(r, 2, mn, 0)
    y = 80
    for t, text in events:
        at(p, t, text, r, 10, y)
        y += 70
    p.write(os.path.join(here, "makenote.pat"), 1200)
    support("makenote")


def tcin():
    """Time code: locks after the first piece has come round and piece 7
    follows, then counts quarter frames; res and offset; the timeout."""
    # 01:02:03:04 at 25 frames per second.
    nibbles = [4, 0, 3, 0, 2, 0, 1, 2]
    frames = [(i % 8) for i in range(20)]
    p = Patch()
    a = p.obj(10, 10, "tcin")
    printed(p, a, 2, "tc", 150, 10)
    b = p.obj(10, 40, "tcin 0 2")
    printed(p, b, 2, "tc2", 150, 40)
    lb = p.obj(10, 80, "loadbang")
    inj = "; " + "; ".join("#ML inject 0 %d 241 %d" % (10 * (k + 1), (i << 4) | nibbles[i])
                           for k, i in enumerate(frames))
    m = p.msg(10, 100, inj)
    p.connect(lb, 0, m, 0)
    at(p, 0, "offset 7446400", b, 300, 80)
    # A second lock after the timeout, first seen piece 3: locks at the
    # first piece 7 after piece 3 came round.
    frames2 = [3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7]
    inj2 = "; " + "; ".join("#ML inject 0 %d 241 %d" % (1000 + 10 * k, (i << 4) | nibbles[i])
                            for k, i in enumerate(frames2))
    m2 = p.msg(10, 140, inj2)
    p.connect(lb, 0, m2, 0)
    p.write(os.path.join(here, "tcin.pat"), 400)
    support("tcin")


def errors():
    """Bad arguments and unknown ports."""
    p = Patch()
    y = 10
    for text in ["notein 1.5", "ctlin a foo", "noteout q", "pgmout 2.5", "midiin c",
                 "notein #1", "tcin 0 0"]:
        p.obj(10, y, text)
        y += 22
    n = p.obj(10, y, "notein")
    at(p, 0, "port zz", n, 200, 10)
    at(p, 0, "bang", n, 200, 80)
    # A port that does not exist yet: the object keeps the outlets its
    # arguments ask for and receives nothing until a port is found.
    z = p.obj(10, y + 30, "notein zz")
    printed(p, z, 3, "zz", 100, y + 60)
    at(p, 20, "port b", z, 200, 150)
    lb = p.obj(400, 10, "loadbang")
    m = p.msg(400, 30, "; #ML inject 1 10 144 60 1; #ML inject 1 30 145 61 2")
    p.connect(lb, 0, m, 0)
    p.write(os.path.join(here, "errors.pat"), 400)
    support("errors")


def pcontrol():
    """enable through pcontrol: the subpatcher's notein goes quiet."""
    p = Patch()
    sub = ["#N vpatcher 60 60 300 300;",
           "#P inlet 10 10 15 0;",
           "#P newex 10 40 50 196617 notein 1;",
           "#P newex 10 70 60 196617 print sub;",
           "#P connect 1 0 0 0;",
           "#P pop;"]
    s = p.raw_box(sub, 10, 100, "p sub")
    pc = p.obj(10, 70, "pcontrol")
    p.connect(pc, 0, s, 0)
    at(p, 15, "enable 0", pc, 200, 10)
    at(p, 35, "enable 1", pc, 200, 80)
    lb = p.obj(10, 10, "loadbang")
    m = p.msg(10, 30, "; #ML inject 0 10 144 60 1; #ML inject 0 30 144 61 2; #ML inject 0 50 144 62 3")
    p.connect(lb, 0, m, 0)
    p.write(os.path.join(here, "pcontrol.pat"), 300)
    support("pcontrol")


if __name__ == "__main__":
    inputs()
    outputs()
    helpers()
    roundtrip()
    makenote()
    tcin()
    errors()
    pcontrol()
