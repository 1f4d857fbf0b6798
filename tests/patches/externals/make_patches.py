#!/usr/bin/env python3
"""Writes the golden patches of tests/patches/externals, tests/patches/
collectives and the example externals' help patches (examples/externals/
NAME.help).

usage: make_patches.py     (rewrites the patches; the .out files are the
                            program's output, checked by hand)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.dirname(HERE))
import patchdoc  # noqa: E402

P = patchdoc.Patch


def chain(p, *idx):
    for a, b in zip(idx, idx[1:]):
        p.connect(a, 0, b, 0)


def loader_errors():
    """Each faulty plug-in is reported and the patch goes on."""
    p = P()
    for i, name in enumerate(['kv_nomain', 'kv_missing', 'kv_crash', 'kv_noclass', 'kv_notelf',
                              'kv_nowhere']):
        p.obj(10, 10 + 30 * i, name)
    lb = p.obj(10, 200, 'loadbang')
    pr = p.obj(10, 230, 'print still-running')
    chain(p, lb, pr)
    return p


def allnames():
    p = P()
    p.obj(10, 10, 'kv_allnames')
    return p


def search_path():
    """Externals found in a folder of the search path; two boxes of the same
    class load the library once."""
    p = P()
    lb = p.obj(10, 10, 'loadbang')
    m = p.msg(10, 40, '5')
    a = p.obj(10, 70, 'kvadd 10')
    b = p.obj(10, 100, 'kvadd 100')
    pr = p.obj(10, 130, 'print sum')
    chain(p, lb, m, a, b, pr)
    return p


def startup_probe():
    p = P()
    lb = p.obj(10, 10, 'loadbang')
    pr = p.obj(10, 40, 'print document')
    chain(p, lb, pr)
    return p


def started_main():
    """The flagged document of a collective: an external and an abstraction
    from inside it."""
    p = P()
    lb = p.obj(10, 10, 'loadbang')
    m = p.msg(10, 40, '1')
    a = p.obj(10, 70, 'kvadd 41')
    inner = p.obj(10, 100, 'coll_inner')
    chain(p, lb, m, a, inner)
    return p


def printer(label):
    p = P()
    lb = p.obj(10, 10, 'loadbang')
    pr = p.obj(10, 40, 'print ' + label)
    chain(p, lb, pr)
    return p


def coll_inner():
    p = P()
    p.records.append('#P inlet 10 10 15 0;')
    p.count += 1
    i = p.count - 1
    pr = p.obj(10, 40, 'print inner')
    chain(p, i, pr)
    return p


def standalone():
    p = P()
    p.obj(200, 10, 'kv_allnames')
    lb = p.obj(10, 10, 'loadbang')
    m = p.msg(10, 40, '2')
    a = p.obj(10, 70, 'kvadd 40')
    inner = p.obj(10, 100, 'coll_inner')
    chain(p, lb, m, a, inner)
    return p


# The help patches: each shows its external at work when opened.

def help_kvadd():
    p = P()
    p.box('comment', 'kvadd: adds the right inlet to the left; the argument sets the right inlet', 10, 10)
    lb = p.obj(10, 40, 'loadbang')
    t = p.obj(10, 70, 't b b b')
    right = p.msg(200, 100, '7')
    left = p.msg(10, 100, '3')
    fl = p.msg(80, 100, '2.9')
    a = p.obj(10, 140, 'kvadd 1')
    pr = p.obj(10, 170, 'print kvadd')
    p.connect(lb, 0, t, 0)
    p.connect(t, 2, left, 0)
    p.connect(t, 1, right, 0)
    p.connect(t, 0, fl, 0)
    p.connect(right, 0, a, 1)
    p.connect(left, 0, a, 0)
    p.connect(fl, 0, a, 0)
    p.connect(a, 0, pr, 0)
    return p


def help_kvpulse():
    p = P()
    p.box('comment', 'kvpulse INTERVAL COUNT: after a bang, COUNT numbers one INTERVAL apart', 10, 10)
    lb = p.obj(10, 40, 'loadbang')
    k = p.obj(10, 70, 'kvpulse 100 3')
    tm = p.obj(200, 70, 'timer')
    t = p.obj(10, 100, 't i b')
    pr = p.obj(10, 160, 'print kvpulse')
    prt = p.obj(200, 130, 'print ms')
    p.connect(lb, 0, k, 0)
    p.connect(lb, 0, tm, 0)
    p.connect(k, 0, t, 0)
    p.connect(t, 1, tm, 1)
    p.connect(t, 0, pr, 0)
    p.connect(tm, 0, prt, 0)
    return p


def help_kvpack():
    p = P()
    p.box('comment', 'kvpack N: one value per inlet, output as a list by the left inlet', 10, 10)
    lb = p.obj(10, 40, 'loadbang')
    t = p.obj(10, 70, 't b b b')
    m2 = p.msg(150, 100, '2.5')
    m1 = p.msg(80, 100, '20')
    m0 = p.msg(10, 100, '1')
    k = p.obj(10, 140, 'kvpack 3')
    pr = p.obj(10, 170, 'print kvpack')
    p.connect(lb, 0, t, 0)
    p.connect(t, 2, m2, 0)
    p.connect(t, 1, m1, 0)
    p.connect(t, 0, m0, 0)
    p.connect(m2, 0, k, 2)
    p.connect(m1, 0, k, 1)
    p.connect(m0, 0, k, 0)
    p.connect(k, 0, pr, 0)
    return p


def help_kvhub():
    p = P()
    p.box('comment', 'kvhub server NAME / kvhub client NAME: the server sends numbers to every client', 10, 10)
    c1 = p.obj(10, 40, 'kvhub client news')
    s = p.obj(200, 40, 'kvhub server news')
    c2 = p.obj(10, 70, 'kvhub client news')
    pr1 = p.obj(10, 130, 'print client-1')
    pr2 = p.obj(120, 130, 'print client-2')
    lb = p.obj(200, 70, 'loadbang')
    m = p.msg(200, 100, '99')
    p.connect(c1, 0, pr1, 0)
    p.connect(c2, 0, pr2, 0)
    chain(p, lb, m, s)
    return p


def main():
    ext = HERE
    coll = os.path.join(os.path.dirname(HERE), 'collectives')
    examples = os.path.join(ROOT, 'examples', 'externals')
    loader_errors().write(os.path.join(ext, 'loader_errors.pat'))
    allnames().write(os.path.join(ext, 'allnames.pat'))
    search_path().write(os.path.join(ext, 'search_path.pat'))
    startup_probe().write(os.path.join(ext, 'startup_folder.pat'))
    started_main().write(os.path.join(coll, 'start.pat'))
    coll_inner().write(os.path.join(coll, 'coll_inner.pat'))
    printer('init-hello').write(os.path.join(coll, 'init_hello.txt'))
    printer('must-not-open').write(os.path.join(coll, 'initsetup.txt'))
    printer('hidden-but-flagged').write(os.path.join(coll, 'hidden.txt'))
    standalone().write(os.path.join(coll, 'standalone.pat'))
    printer('damaged-but-read').write(os.path.join(coll, 'damaged.pat'))
    help_kvadd().write(os.path.join(examples, 'kvadd.help'))
    help_kvpulse().write(os.path.join(examples, 'kvpulse.help'))
    help_kvpack().write(os.path.join(examples, 'kvpack.help'))
    help_kvhub().write(os.path.join(examples, 'kvhub.help'))


if __name__ == '__main__':
    main()
