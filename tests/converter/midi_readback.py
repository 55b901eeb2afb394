#!/usr/bin/env python3
"""Reads the converter's MIDI file back with mido and checks that it holds
the same events, at the same sample times, as the converter's CSV.

    midi_readback.py CONVERTER INPUT

Exit status: 0 passed, 1 failed, 77 when mido is not installed.
"""

import csv
import os
import subprocess
import sys
import tempfile

try:
    import mido
except ImportError:
    print("python3-mido is not installed: skipped")
    sys.exit(77)


def main():
    converter, recording = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        midi_path = os.path.join(folder, "take.mid")
        subprocess.run([converter, recording, "-o", midi_path, "--csv", "-q"], check=True)
        with open(os.path.join(folder, "take.csv"), newline="") as rows:
            expected = [(int(row["sample"]), row["status"], int(row["channel"]), int(row["note"]),
                         int(row["velocity"])) for row in csv.DictReader(rows)]
        midi = mido.MidiFile(midi_path)
        rate = 48000
        tempo = 500000
        ticks = 0
        found = []
        for message in midi.tracks[0]:
            ticks += message.time
            if message.type == "set_tempo":
                tempo = message.tempo
            elif message.type in ("note_on", "note_off"):
                seconds = mido.tick2second(ticks, midi.ticks_per_beat, tempo)
                sample = round(seconds * rate)
                status = "note-on" if message.type == "note_on" else "note-off"
                found.append((sample, status, message.channel + 1, message.note, message.velocity))
        failures = []
        if midi.type not in (0, 1):
            failures.append(f"format {midi.type}")
        if midi.ticks_per_beat * 1000000 != tempo * rate:
            failures.append(f"division {midi.ticks_per_beat} and tempo {tempo} do not make a tick a sample")
        if len(expected) < 20:
            failures.append(f"only {len(expected)} events")
        if found != expected:
            failures.append(f"MIDI file and CSV differ: {len(found)} against {len(expected)} events")
            for a, b in zip(found, expected):
                if a != b:
                    failures.append(f"first difference: {a} against {b}")
                    break
        for failure in failures:
            print("FAILED: " + failure)
        print(f"{len(found)} events read back")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
