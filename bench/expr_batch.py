#!/usr/bin/env python3
"""Expressions in whole patches: the cost of one int into an expression box
against the same arithmetic done by five operator boxes in a chain, run
with `kivrt --nogui --batch` in the same session.

Every patch drives a counter (`i` and `+ 1`, as in bench/workloads.sh) with
a fan-out tree of `t b b ...` boxes making 10^LEVELS bangs; each count goes
into the boxes under test, whose result goes nowhere. The patch quits when
the tree is done. A patch with the counter alone is the baseline: the
difference is the cost of the boxes under test.

  base     the counter alone
  exprA    [expr $i1*3 + $i2%7 - ($i1>>2)]       five operators
  exprC    [expr (($i1*3 + 5) % 7 - 1) >> 2]      five operators, as a chain
  chain5   [* 3] -> [+ 5] -> [% 7] -> [- 1] -> [>> 2]
  exprF    [expr sin($f1)*$f2 + sqrt(abs($f1))]

usage: bench/expr_batch.py [BUILD_DIR] [RUNS] [LEVELS]
  BUILD_DIR  a configured release build (default: build)
  RUNS       runs per patch, the fastest counts (default: 5)
  LEVELS     tree levels: 10^LEVELS evaluations (default: 6)
"""
import os
import subprocess
import sys
import tempfile
import time

FONT = 3 * 65536 + 9

TARGETS = {
    'base': [],
    'exprA': ['expr $i1*3 + $i2%7 - ($i1>>2)'],
    'exprC': ['expr (($i1*3 + 5) % 7 - 1) >> 2'],
    'chain5': ['* 3', '+ 5', '% 7', '- 1', '>> 2'],
    'exprF': ['expr sin($f1)*$f2 + sqrt(abs($f1))'],
}


def patch(levels, boxes):
    recs = []
    cords = []

    def box(kind, text):
        recs.append("#P %s 10 %d %d %d %s;" % (kind, 10 + 20 * len(recs), 6 * len(text) + 8, FONT,
                                               text.replace('$', '\\$')))
        return len(recs) - 1

    lb = box('newex', 'loadbang')
    head = box('newex', 't b b')
    quit_ = box('message', '\\; kiv quit')
    cords += [(lb, 0, head, 0), (head, 0, quit_, 0)]
    fan = 't' + ' b' * 10
    tree = [box('newex', fan) for _ in range(levels)]
    cords.append((head, 1, tree[0], 0))
    for a, b in zip(tree, tree[1:]):
        cords += [(a, o, b, 0) for o in range(10)]
    count = box('newex', 'i')
    inc = box('newex', '+ 1')
    cords += [(tree[-1], o, count, 0) for o in range(10)]
    cords += [(count, 0, inc, 0), (inc, 0, count, 1)]
    prev = count
    for text in boxes:
        b = box('newex', text)
        cords.append((prev, 0, b, 0))
        prev = b
    n = len(recs)
    lines = ["kiv v2;", "#N vpatcher 20 74 620 474;"] + recs
    lines += ["#P connect %d %d %d %d;" % (n - 1 - a, o, n - 1 - b, i) for a, o, b, i in cords]
    lines.append("#P pop;")
    return "\r\n".join(lines) + "\r\n"


def best(kivrt, folder, name, runs, env):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run([kivrt, '--nogui', '--batch', name + '.pat'], cwd=folder, env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    levels = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    kivrt = os.path.abspath(os.path.join(build, 'app', 'kivrt'))
    if not os.access(kivrt, os.X_OK):
        sys.exit('expr_batch.py: %s not built' % kivrt)
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, XDG_CONFIG_HOME=d + '/config', HOME=d, XDG_RUNTIME_DIR=d)
        os.makedirs(d + '/config/kiv')
        with open(d + '/config/kiv/settings.txt', 'w') as f:
            f.write('CommonFiles %s/common\n' % d)
        for name, boxes in TARGETS.items():
            with open(os.path.join(d, name + '.pat'), 'w', newline='') as f:
                f.write(patch(levels, boxes))
        n = 10 ** levels
        # Interleaved rounds, so that load on the machine hits every patch.
        result = {name: float('inf') for name in TARGETS}
        for _ in range(runs):
            for name in TARGETS:
                result[name] = min(result[name], best(kivrt, d, name, 1, env))
        base = result['base']
        print('%-8s %10s %16s' % ('patch', 'run (s)', 'ns per count'))
        for name in TARGETS:
            extra = (result[name] - base) / n * 1e9
            print('%-8s %10.3f %16s' % (name, result[name], '-' if name == 'base' else '%.1f' % extra))
        chain = result['chain5'] - base
        for name in ('exprA', 'exprC', 'exprF'):
            print('%s / chain5: %.2f' % (name, (result[name] - base) / chain if chain > 0 else float('nan')))


if __name__ == '__main__':
    main()
