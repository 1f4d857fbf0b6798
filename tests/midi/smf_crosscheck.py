#!/usr/bin/python3
"""Cross-checks seq's standard MIDI files against two independent readers,
midicsv and python3-mido (Debian packages).

usage: smf_crosscheck.py SMF_TOOL CORPUS_DIR WORK_DIR

1. Each corpus file (written by mido, tests/patches/seq/corpus) read by seq
   (smf_tool read) gives the events mido's reader and midicsv give, in the
   same order, at the same times (seq keeps whole milliseconds, so within
   1 ms), and the events committed beside it (NAME.events).
2. A file seq writes (smf_tool write: every channel message kind, system
   exclusive messages, gaps above 65535 ms) read by mido and by midicsv
   gives the sequence's events at its times, within one tick (1/0.192 ms).
"""
import glob
import os
import subprocess
import sys

import mido


def parse_lines(text):
    out = []
    for line in text.splitlines():
        if line.strip():
            f = line.split()
            out.append((float(f[0]), [int(b) for b in f[1:]]))
    return out


def mido_events(path):
    now = 0.0
    out = []
    for msg in mido.MidiFile(path):
        now += msg.time
        if not msg.is_meta:
            out.append((now * 1000.0, list(msg.bytes())))
    return out


CHANNEL = {  # midicsv record type -> status high nibble, argument count
    'Note_off_c': (0x80, 2), 'Note_on_c': (0x90, 2), 'Poly_aftertouch_c': (0xA0, 2),
    'Control_c': (0xB0, 2), 'Program_c': (0xC0, 1), 'Channel_aftertouch_c': (0xD0, 1),
    'Pitch_bend_c': (0xE0, -1),
}


def midicsv_events(path):
    """midicsv's records merged in time order (ticks, then track order),
    ticks turned into ms with the tempo map."""
    text = subprocess.run(['midicsv', path], check=True, capture_output=True,
                          text=True, errors='replace').stdout
    division = 96
    recs = []
    for n, line in enumerate(text.splitlines()):
        f = [x.strip() for x in line.split(',')]
        track, tick, kind = int(f[0]), int(f[1]), f[2]
        if kind == 'Header':
            division = int(f[5])
            continue
        recs.append((tick, track, n, kind, f[3:]))
    recs.sort()
    tempo, last_tick, ms = 500000, 0, 0.0
    out = []
    for tick, track, _, kind, args in recs:
        ms += (tick - last_tick) * tempo / (division * 1000.0)
        last_tick = tick
        if kind == 'Tempo':
            tempo = int(args[0])
        elif kind in CHANNEL:
            status, count = CHANNEL[kind]
            ch = int(args[0])
            vals = [int(a) for a in args[1:]]
            if count == -1:
                vals = [vals[0] & 127, vals[0] >> 7]
            out.append((ms, [status + ch] + vals))
        elif kind == 'System_exclusive':
            out.append((ms, [0xF0] + [int(a) for a in args[1:]]))
    return out


def compare(name, ours, theirs, tolerance):
    if len(ours) != len(theirs):
        return ['%s: %d events, the other reader %d' % (name, len(ours), len(theirs))]
    errors = []
    for k, ((t1, b1), (t2, b2)) in enumerate(zip(ours, theirs)):
        if b1 != b2 or abs(t1 - t2) > tolerance:
            errors.append('%s: event %d: %s at %.3f, the other reader %s at %.3f' % (name, k, b1, t1, b2, t2))
            if len(errors) > 5:
                break
    return errors


def main():
    tool, corpus, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    errors = []
    files = sorted(glob.glob(os.path.join(corpus, '*.mid')))
    if not files:
        errors.append('no corpus files in ' + corpus)
    for path in files:
        name = os.path.basename(path)
        r = subprocess.run([tool, 'read', path], capture_output=True, text=True)
        if r.returncode != 0:
            errors.append('%s: smf_tool read failed: %s' % (name, r.stderr))
            continue
        ours = parse_lines(r.stdout)
        with open(path[:-4] + '.events') as f:
            committed = parse_lines(f.read())
        errors += compare(name + ' (committed events)', ours, committed, 1.0)
        errors += compare(name + ' (mido)', ours, mido_events(path), 1.0)
        errors += compare(name + ' (midicsv)', ours, midicsv_events(path), 1.0)
    out = os.path.join(work, 'seq_written.mid')
    r = subprocess.run([tool, 'write', out], capture_output=True, text=True)
    if r.returncode != 0:
        errors.append('smf_tool write failed: ' + r.stderr)
    else:
        ours = parse_lines(r.stdout)
        tick = 1 / 0.192
        errors += compare('written (mido)', ours, mido_events(out), tick)
        errors += compare('written (midicsv)', ours, midicsv_events(out), tick)
    for e in errors:
        print(e)
    print('%d corpus files and one written file checked: %s' % (len(files), 'FAILED' if errors else 'ok'))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
