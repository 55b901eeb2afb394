#!/usr/bin/env python3
"""A session's tempo, division and channel, read back with mido and played by
a General MIDI synthesizer (TiMidity++ with a GM soundfont): every note lies
at its time.

    midi_session_timing.py CONVERTER INPUT [TIMIDITY_CONFIG]

INPUT is a 48 kHz mono 16-bit WAV file. Without TIMIDITY_CONFIG (or timidity)
the playing is skipped. Exit status: 0 passed, 1 failed, 77 when mido is not
installed.
"""

import array
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import wave

try:
    import mido
except ImportError:
    print("python3-mido is not installed: skipped")
    sys.exit(77)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def convert(converter, recording, midi_path, *options):
    subprocess.run([converter, recording, "-o", midi_path, "--csv", "-q", *options], check=True)
    with open(os.path.splitext(midi_path)[0] + ".csv", newline="") as rows:
        return [row for row in csv.DictReader(rows)]


def read_notes(midi_path):
    """(seconds, type, channel, note, velocity) of every note message, with the
    tempo and division the file gives."""
    midi = mido.MidiFile(midi_path)
    tempo, ticks, notes = 500000, 0, []
    for message in midi.tracks[0]:
        ticks += message.time
        if message.type == "set_tempo":
            tempo = message.tempo
        elif message.type in ("note_on", "note_off"):
            seconds = mido.tick2second(ticks, midi.ticks_per_beat, tempo)
            notes.append((seconds, message.type, message.channel + 1, message.note, message.velocity))
    return midi, tempo, notes


def session_file(converter, recording, folder):
    """--tempo 100 --ppq 960 --channel 10: the file's grid is the session's,
    and every event lies within half a tick of its time."""
    midi_path = os.path.join(folder, "session.mid")
    rows = convert(converter, recording, midi_path, "--tempo", "100", "--ppq", "960", "--channel", "10")
    midi, tempo, notes = read_notes(midi_path)
    check(tempo == 600000, f"tempo {tempo} is not 100 bpm")
    check(midi.ticks_per_beat == 960, f"division {midi.ticks_per_beat}")
    check(len(rows) > 100 and len(notes) == len(rows), f"{len(notes)} notes against {len(rows)} events")
    half_tick = 0.6 / 960 / 2
    for (seconds, kind, channel, note, velocity), row in zip(notes, rows):
        expected = (int(row["sample"]) / 48000, "note_on" if row["status"] == "note-on" else "note_off", 10,
                    int(row["note"]), int(row["velocity"]))
        if not check(channel == 10 and int(row["channel"]) == 10, f"channel {channel} ({row['channel']} in the CSV)"):
            break
        same = (kind, note, velocity) == (expected[1], expected[3], expected[4])
        if not check(same and abs(seconds - expected[0]) <= half_tick + 1e-9,
                     f"{(seconds, kind, note, velocity)} against {expected}"):
            break
    return midi_path, [(int(row["sample"]) / 48000, int(row["note"]), int(row["velocity"])) for row in rows
                       if row["status"] == "note-on"]


def high_rate_default(converter, recording, folder):
    """At 96 kHz the default file keeps 120 bpm, a tick two samples."""
    with wave.open(recording, "rb") as source:
        check(source.getframerate() == 48000 and source.getnchannels() == 1 and source.getsampwidth() == 2,
              "the input is not 48 kHz mono 16-bit")
        samples = array.array("h", source.readframes(source.getnframes()))
    doubled = array.array("h", (value for value in samples for _ in range(2)))
    high = os.path.join(folder, "high.wav")
    with wave.open(high, "wb") as target:
        target.setnchannels(1)
        target.setsampwidth(2)
        target.setframerate(96000)
        target.writeframes(doubled.tobytes())
    midi_path = os.path.join(folder, "high.mid")
    rows = convert(converter, high, midi_path)
    midi, tempo, notes = read_notes(midi_path)
    check(tempo == 500000, f"96 kHz: tempo {tempo} is not 120 bpm")
    check(midi.ticks_per_beat == 24000, f"96 kHz: division {midi.ticks_per_beat}")
    check(len(notes) == len(rows) and len(rows) > 100, f"96 kHz: {len(notes)} notes against {len(rows)} events")
    worst = max(abs(seconds - int(row["sample"]) / 96000) for (seconds, *_), row in zip(notes, rows))
    check(worst <= 1 / 96000 + 1e-9, f"96 kHz: an event {worst * 1e6:.1f} us from its time")


def render(midi_path, config, wav_path):
    """TiMidity++'s rendering at 96 kHz, from the file's start (no silence
    skipped, no reverb or chorus), as the louder channel's magnitude per frame.
    (fluidsynth's player places notes by a millisecond clock in 64-sample
    blocks, 1.4 ms apart at worst on this file: too coarse to tell 1 ms.)"""
    subprocess.run(["timidity", "-c", config, "-Ow", "-s", "96000", "-EFreverb=0", "-EFchorus=0",
                    "--preserve-silence", "-o", wav_path, midi_path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with wave.open(wav_path, "rb") as audio:
        rate, channels = audio.getframerate(), audio.getnchannels()
        frames = array.array("h", audio.readframes(audio.getnframes()))
    return rate, [max(abs(frames[i]), abs(frames[i + channels - 1])) for i in range(0, len(frames), channels)]


def onset(level, rate, seconds):
    """Where the sound near `seconds` first reaches a fifth of its peak."""
    at = round(seconds * rate)
    peak = max(level[at:at + rate // 50], default=0)
    start = at - rate // 200
    found = next((i for i in range(start, at + rate // 50) if level[i] > 0.2 * peak), None)
    return None if peak < 256 or found is None else found / rate


def played(midi_path, notes, config, folder):
    """A synthesizer plays the file: each stroke that stands alone starts
    within 1 ms of its time. What the drum sound itself takes to rise is
    measured on a reference file that plays each note and velocity alone at a
    whole second."""
    alone = [(seconds, note, velocity) for index, (seconds, note, velocity) in enumerate(notes)
             if index > 0 and seconds - notes[index - 1][0] >= 0.25]
    kinds = sorted({(note, velocity) for _, note, velocity in alone})
    reference = mido.MidiFile(ticks_per_beat=960)
    track = mido.MidiTrack()
    reference.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    for index, (note, velocity) in enumerate(kinds):
        # A second apart (1920 ticks), the note-offs 50 ms after their notes.
        track.append(mido.Message("note_on", channel=9, note=note, velocity=velocity, time=1920 - (96 if index else 0)))
        track.append(mido.Message("note_off", channel=9, note=note, velocity=0, time=96))
    track.append(mido.Message("note_off", channel=9, note=kinds[0][0], velocity=0, time=1920))
    reference_path = os.path.join(folder, "reference.mid")
    reference.save(reference_path)
    rate, level = render(reference_path, config, os.path.join(folder, "reference.wav"))
    rise = {}
    for index, kind in enumerate(kinds):
        start = onset(level, rate, index + 1.0)
        if check(start is not None, f"the reference's {kind} does not sound"):
            rise[kind] = start - (index + 1.0)
    rate, level = render(midi_path, config, os.path.join(folder, "played.wav"))
    measured = 0
    for seconds, note, velocity in alone:
        start = onset(level, rate, seconds)
        if not check(start is not None, f"no sound near {seconds:.4f} s") or (note, velocity) not in rise:
            continue
        late = start - rise[(note, velocity)] - seconds
        check(abs(late) <= 0.001, f"the note at {seconds:.5f} s sounds {late * 1e3:.2f} ms off")
        measured += 1
    check(measured >= 20, f"only {measured} strokes measured")
    print(f"{measured} played strokes within 1 ms of their times")


def main():
    converter, recording = sys.argv[1], sys.argv[2]
    config = sys.argv[3] if len(sys.argv) > 3 else ""
    played_it = True
    with tempfile.TemporaryDirectory() as folder:
        midi_path, notes = session_file(converter, recording, folder)
        high_rate_default(converter, recording, folder)
        if config and os.path.exists(config) and shutil.which("timidity"):
            played(midi_path, notes, config, folder)
        else:
            print("timidity or its GM soundfont is missing: not played")
            played_it = False
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0 if played_it else 77


if __name__ == "__main__":
    sys.exit(main())
