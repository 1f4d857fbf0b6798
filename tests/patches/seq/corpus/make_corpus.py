#!/usr/bin/python3
"""Writes the small corpus of standard MIDI files read by seq's tests, with
an independent writer (python3-mido), and beside each NAME.mid the events
that writer's own reader finds in it (NAME.events: one line per event,
"MS BYTE..." with MS the absolute time in milliseconds, three decimals;
meta events left out, system-exclusive data with its 240 and 247).

usage: make_corpus.py            (rewrites the files beside this script)
"""
import os

import mido

HERE = os.path.dirname(os.path.abspath(__file__))


def fmt0_basic():
    """Format 0, 480 ticks per quarter note: notes written with running
    status, program, control, bend, pressure, a sysex, a text meta event."""
    f = mido.MidiFile(type=0, ticks_per_beat=480)
    t = mido.MidiTrack()
    f.tracks.append(t)
    t.append(mido.MetaMessage('track_name', name='basic', time=0))
    t.append(mido.Message('program_change', program=5, time=0))
    t.append(mido.Message('note_on', note=60, velocity=100, time=0))
    t.append(mido.Message('note_on', note=64, velocity=90, time=240))
    t.append(mido.Message('note_on', note=60, velocity=0, time=240))
    t.append(mido.Message('control_change', control=7, value=99, time=100))
    t.append(mido.MetaMessage('text', text='half way', time=50))
    t.append(mido.Message('pitchwheel', pitch=-2000, time=90))
    t.append(mido.Message('aftertouch', value=33, time=7))
    t.append(mido.Message('polytouch', note=64, value=20, time=3))
    t.append(mido.Message('sysex', data=[1, 2, 3, 4, 5, 6, 7], time=480))
    t.append(mido.Message('note_off', note=64, velocity=0, time=1))
    t.append(mido.MetaMessage('end_of_track', time=960))
    return f


def fmt1_tempo():
    """Format 1, 96 ticks per quarter note, three tracks: tempo map (120,
    then 240 beats per minute from tick 192, then 60 from tick 384), two
    tracks of notes on channels 1 and 2 whose events interleave and meet at
    equal ticks."""
    f = mido.MidiFile(type=1, ticks_per_beat=96)
    t0 = mido.MidiTrack()
    t0.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
    t0.append(mido.MetaMessage('set_tempo', tempo=250000, time=192))
    t0.append(mido.MetaMessage('set_tempo', tempo=1000000, time=192))
    t1 = mido.MidiTrack()
    t2 = mido.MidiTrack()
    for k in range(8):
        t1.append(mido.Message('note_on', channel=0, note=60 + k, velocity=80, time=0 if k == 0 else 48))
        t1.append(mido.Message('note_off', channel=0, note=60 + k, velocity=0, time=48))
    for k in range(6):
        t2.append(mido.Message('note_on', channel=1, note=40 + k, velocity=70, time=72 if k else 24))
        t2.append(mido.Message('control_change', channel=1, control=1, value=k, time=24))
    f.tracks += [t0, t1, t2]
    return f


def fmt1_long_delta():
    """Format 1 with one track: a gap of 100 s (split into null events) and
    a delta of the largest four-byte size."""
    f = mido.MidiFile(type=1, ticks_per_beat=96)
    t = mido.MidiTrack()
    t.append(mido.Message('note_on', note=60, velocity=1, time=0))
    t.append(mido.Message('note_on', note=60, velocity=0, time=96 * 200))
    t.append(mido.Message('note_on', note=61, velocity=2, time=0x0FFFFFFF))
    f.tracks.append(t)
    return f


def events(path):
    f = mido.MidiFile(path)
    now = 0.0
    lines = []
    for msg in f:  # merged in time order, times in seconds (tempo honoured)
        now += msg.time
        if msg.is_meta:
            continue
        lines.append('%.3f %s' % (now * 1000, ' '.join(str(b) for b in msg.bytes())))
    return lines


def main():
    for name, make in [('fmt0_basic', fmt0_basic), ('fmt1_tempo', fmt1_tempo),
                       ('fmt1_long_delta', fmt1_long_delta)]:
        path = os.path.join(HERE, name + '.mid')
        make().save(path)
        with open(os.path.join(HERE, name + '.events'), 'w') as out:
            out.write('\n'.join(events(path)) + '\n')


if __name__ == '__main__':
    main()
