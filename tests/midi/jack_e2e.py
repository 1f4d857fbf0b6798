#!/usr/bin/env python3
"""MIDI end to end through JACK: starts a private JACK server with the dummy
back end, runs kivrt (real time, the RtMidi driver) with a patch of notein into
noteout, which sends every note of its JACK input port back out of its JACK
output port, and has the test client (jack_client) send notes on every
channel and check what comes back. Skips
(exit 77) only when jackd cannot start; every wait has a time limit.

usage: jack_e2e.py KIVRT CLIENT EXTERNALS_DIR WORK_DIR [NOTES]
"""
import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77


def main():
    kivrt, client, externals, work = sys.argv[1:5]
    notes = sys.argv[5] if len(sys.argv) > 5 else "50"
    jackd = shutil.which("jackd")
    if not jackd:
        print("SKIP: jackd is not installed")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "config", "kiv"))
    with open(os.path.join(work, "config", "kiv", "settings.txt"), "w") as f:
        f.write("CommonFiles %s/common\n" % work)
    # notein (all channels of every input port; "jack: KivRT in" is the only
    # JACK input port when kivrt starts) into noteout, whose channel inlet
    # picks output port 0 ("jack: KivRT out") for channels 1-16.
    with open(os.path.join(work, "e2e.pat"), "w", newline="") as f:
        f.write("\r\n".join([
            "kiv v2;",
            "#N vpatcher 20 74 620 474;",
            "#P newex 10 10 40 196617 notein;",
            "#P newex 10 40 50 196617 noteout;",
            "#P newex 200 10 60 196617 loadbang;",
            "#P message 200 40 100 196617 \\; kiv midilist;",
            "#P connect 3 0 2 0;",
            "#P connect 3 1 2 1;",
            "#P connect 3 2 2 2;",
            "#P connect 1 0 0 0;",
            "#P pop;", ""]))
    server = "kiv-e2e-%d" % os.getpid()
    env = dict(os.environ)
    env.update(JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1", XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_RUNTIME_DIR=work, HOME=work)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_VIDEODRIVER", None)
    # A period long enough that a loaded machine (parallel tests) rarely
    # misses a cycle; KIV_JACK_PERIOD (frames) for latency measurements.
    rate, period = 48000, int(os.environ.get("KIV_JACK_PERIOD", "1024"))
    jack_log = open(os.path.join(work, "jackd.log"), "w")
    jack = subprocess.Popen([jackd, "--no-realtime", "-n", server, "-d", "dummy", "-r", str(rate), "-p", str(period)],
                            env=env, stdout=jack_log, stderr=subprocess.STDOUT, start_new_session=True)
    kiv = None
    try:
        ready = False
        for _ in range(100):
            if jack.poll() is not None:
                break
            r = subprocess.run(["jack_lsp"], env=env, capture_output=True, timeout=5)
            if r.returncode == 0:
                ready = True
                break
            time.sleep(0.1)
        if not ready:
            jack_log.flush()
            print("SKIP: jackd could not start (dummy back end):")
            print(open(os.path.join(work, "jackd.log")).read())
            return SKIP
        kiv_out = open(os.path.join(work, "kivrt.out"), "w")
        kiv = subprocess.Popen([kivrt, "--nogui", "e2e.pat"], cwd=work, env=env, stdout=kiv_out,
                               stderr=subprocess.STDOUT, start_new_session=True)
        try:
            r = subprocess.run([client, notes, "%.3f" % (1000.0 * period / rate)], env=env, capture_output=True,
                               text=True, timeout=120)
            result, ok = r.stdout.strip(), r.returncode == 0
        except subprocess.TimeoutExpired:
            result, ok = "fail: the test client did not finish within 120 s", False
        print(result)
        kiv.send_signal(signal.SIGTERM)
        try:
            kiv.wait(timeout=20)
        except subprocess.TimeoutExpired:
            kiv.kill()
            kiv.wait()
            print("fail: kivrt did not quit within 20 s")
            ok = False
        kiv_out.close()
        transcript = open(os.path.join(work, "kivrt.out")).read()
        print("kivrt:\n" + transcript)
        if "jack: KivRT in" not in transcript or "alsa MIDI is off" not in transcript:
            print("fail: kivrt did not list its JACK ports and the missing ALSA sequencer")
            ok = False
        if not os.path.exists("/dev/snd/seq") and transcript.count("alsa MIDI is off") != 1:
            print("fail: the missing ALSA sequencer was not said exactly once")
            ok = False
        return 0 if ok else 1
    finally:
        if kiv and kiv.poll() is None:
            os.killpg(kiv.pid, signal.SIGKILL)
            kiv.wait()
        jack.send_signal(signal.SIGTERM)
        try:
            jack.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(jack.pid, signal.SIGKILL)
            jack.wait()


if __name__ == "__main__":
    sys.exit(main())
