#!/usr/bin/env python3
"""Ardour 7, headless (ardour7-lua), with the LV2 bundle: a session with the
plug-in on a bus plays the example through it; the MIDI that reaches the host
must equal what our lilv test host receives for the same recording (leading
silence, which Ardour feeds while its transport stands, changes nothing: the
plug-in waits for background before it calibrates). The session saved and
loaded again keeps the plug-in's programs: the state Ardour saves after the
reload holds the programs of the state it saved after the play.

    ardour_lv2_check.py LV2_DIR LV2_PLAY_TOOL EXAMPLE.wav REALHOST_SCRIPTS_DIR

Exit status: 0 passed, 1 failed, 77 Ardour not installed (skipped).
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

ARDOUR_LUA = "/usr/bin/ardour7-lua"
HERE = os.path.dirname(os.path.abspath(__file__))
# Program slot of "Auto Input" (its declaration's slot).
AUTO_INPUT_SLOT = 2
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def float_wav(source, target):
    with wave.open(source) as w:
        assert w.getsampwidth() == 2
        frames = w.readframes(w.getnframes())
        channels, rate = w.getnchannels(), w.getframerate()
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)[::channels]
    data = struct.pack(f"<{len(samples)}f", *[s / 32768.0 for s in samples])
    with open(target, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32))
        out.write(b"data" + struct.pack("<I", len(data)) + data)
    return rate


def events(text):
    return [tuple(int(x) for x in line.split("\t")[1:]) for line in text.splitlines() if line.startswith("event\t")]


def newest_state(session):
    states = glob.glob(os.path.join(session, "plugins", "*", "*", "state.ttl"))
    return max(states, key=os.path.getmtime) if states else None


def programs_of(path):
    text = open(path).read()
    found = re.search(r"#programs>\s*\[(.*?)\]\s*[;.]", text, re.S)
    names = re.search(r"#program_names>\s*\[.*?rdf:value\s*\((.*?)\)", text, re.S)
    return (re.findall(r'"([^"]*)"\^\^xsd:float', found.group(1)) if found else None,
            re.findall(r'"([^"]*)"', names.group(1)) if names else None)


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    lv2_dir, play_tool, example, scripts_dir = (os.path.abspath(p) for p in sys.argv[1:])
    if not os.access(ARDOUR_LUA, os.X_OK) or not shutil.which("timeout"):
        return 77
    root = tempfile.mkdtemp(prefix="brannowick-ardour-lv2-")
    try:
        env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_DATA_HOME=os.path.join(root, "data"),
                   XDG_RUNTIME_DIR=os.path.join(root, "runtime"), TMPDIR=root, LV2_PATH=lv2_dir)
        env.pop("DISPLAY", None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        scripts = os.path.join(env["XDG_CONFIG_HOME"], "ardour7", "scripts")
        os.makedirs(scripts)
        for name in ("ardour_player.lua", "ardour_midi_keeper.lua"):
            shutil.copy(os.path.join(scripts_dir, name), scripts)
        wav = os.path.join(root, "example-float.wav")
        rate = float_wav(example, wav)
        session = os.path.join(root, "session")
        script = os.path.join(HERE, "ardour_lv2_session.lua")

        def ardour(*arguments):
            result = subprocess.run(["timeout", "--kill-after=10", "240", ARDOUR_LUA, script, session, *arguments],
                                    capture_output=True, text=True, env=env, cwd=root, timeout=300)
            lines = result.stdout.splitlines()
            expect("done" in lines, f"session script {arguments[0]} ran to its end")
            for line in lines:
                expect(not line.startswith("error"), line)
            if failures:
                print(result.stdout[-3000:] + result.stderr[-3000:])
            return result.stdout

        reference = events(subprocess.run([play_tool, lv2_dir, example], capture_output=True, text=True,
                                          timeout=120).stdout)
        expect(len(reference) == 156, f"our lilv host's events for the example: {len(reference)}")

        played = ardour("play", str(rate), wav)
        if failures:
            return 1
        expect("plugin\tBrannowick FREE\tQuarrybell" in played, "Ardour names the plug-in and its maker")
        expect("streams\t2\t1\t2\t1" in played, "two audio channels and MIDI in and out")
        received = events(played)
        expect(len(received) == len(reference), f"events that reached Ardour: {len(received)} of {len(reference)}")
        for i, (got, wanted) in enumerate(zip(received, reference)):
            if got != wanted:
                expect(False, f"event {i}: Ardour {got}, our lilv host {wanted}")
                break

        first = newest_state(session)
        expect(first is not None, "Ardour saved the plug-in's state")
        if not first:
            return 1
        programs, names = programs_of(first)
        expect(programs is not None and len(programs) == 16 * 21, f"16 programs of 21 values in {first}")
        expect(names is not None and len(names) == 16, f"16 program names in {first}")
        if programs:
            expect(float(programs[0]) < 1.0, f"the learned gain in program 1: {programs[0]}")
        ardour("reload")
        second = newest_state(session)
        expect(second is not None and second != first, "Ardour saved the state again after the reload")
        if second and second != first:
            again, names_again = programs_of(second)
            expect(names_again == names, "the program names after the reload equal those saved")
            # Applying a program whose gain was calibrated ends its calibration
            # (as a program change does): the current program's "Auto Input"
            # may go off, and nothing else changes.
            if programs and again and float(programs[0]) < 1.0 and float(programs[AUTO_INPUT_SLOT]) > 0.5:
                expect(again[AUTO_INPUT_SLOT] == "0.0", "the calibrated program's Auto Input goes off")
                again[AUTO_INPUT_SLOT] = programs[AUTO_INPUT_SLOT]
            expect(again == programs, "the programs after the reload equal those saved")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
