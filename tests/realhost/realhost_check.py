#!/usr/bin/env python3
"""Runs a real host that nobody here wrote on the built plug-in and checks
what that host learned of it.

    realhost_check.py ardour-scanner|qtractor-scanner PLUGIN.so
    realhost_check.py ardour-session PLUGIN.so [TRIGGER_RECORDING_TOOL]
    realhost_check.py ardour-session-auto PLUGIN.so TRIGGER_RECORDING_TOOL CALL_LOGGER.so

With the tool (tests/realhost/trigger_recording.cpp), the session check also
plays a rendered trigger recording through the plug-in and compares the MIDI
that reaches the host with what our test host receives for the same recording.
The auto check does the same with "Auto Input" left on, through the call
logger (tests/realhost/call_logger.cpp), and checks what the log shows of the
host's calls.

Each host runs with a fresh temporary HOME and XDG folders, so nothing of the
machine's user settings is read or written, and every run is bounded by a
timeout. Exit status: 0 passed, 1 failed, 77 host not installed (skipped).
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SKIP = 77

ARDOUR_LIBRARIES = "/usr/lib/ardour7"
ARDOUR_SCANNER = "/usr/lib/ardour7/ardour-vst-scanner"
ARDOUR_LUA = "/usr/bin/ardour7-lua"
QTRACTOR_SCANNER = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan"

NAME = "Brannowick FREE"
VENDOR = "Quarrybell"
UNIQUE_ID = int.from_bytes(b"KwZq", "big")
# Host names of the 31 parameters; index 20 has none.
PARAMETER_NAMES = [
    "InL Scaler", "Auto Input", "Phase L", "Swap L & R", "Hit On/Off", "Hit Min Vel", "Hit Max Vel",
    "Hit Curve", "Hit Note", "SS On/Off", "SS Min Vel", "SS Max Vel", "SS Curve", "SS Note",
    "GUI HIT", "GUI SS", "GUI RST", "GUI VU", "GUI CLP", "Save Default", "",
    "Preset", "Reset", "SS Scaler", "Short SS", "Long SS", "Internal", "Hit Decay",
    "ScanTime", "Internal", "Debug",
]
HIT_CURVE = 7
SESSION_RATE = 48000
# Written through the host before the recording plays: the defaults latch
# (no defaults file of the machine is read), "Auto Input" off (nothing is
# learned, so the plug-in sends the host no automation it could echo back),
# a fixed gain of 2, a noise threshold well above the recording's background
# and a ringing limit that keeps side-sticks side-sticks.
PLAYBACK_SETTINGS = [(20, "1"), (1, "0"), (0, "0.25"), (26, "0.01"), (29, "0.001")]
LUA_PROCESSORS = ["ardour_player.lua", "ardour_midi_keeper.lua"]
# With "Auto Input" left on, as a new instance starts: the defaults latch and
# "Auto Input" on are written, both of which the plug-in reads back as 1 by
# then, so that the host, which writes only values that differ from what it
# reads, passes neither on; our test host passes both. The recording is about 18 s long, its first strike 100 ms after
# its start, inside the half second that a new calibration waits.
AUTO_SETTINGS = [(20, "1"), (1, "1")]
AUTO_RECORDING = ["--strikes=48", "--lead-ms=100"]
# A calibration measures the background only more than 500 ms after it
# started or after the last strike; a strike and its note-off lie within
# another 150 ms.
SETTLE_SAMPLES = SESSION_RATE * 500 // 1000
EARLY_SAMPLES = SESSION_RATE * 650 // 1000
NOTE_ON, NOTE_OFF = 0x90, 0x80

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def expect_equal(actual, expected, what):
    expect(actual == expected, f"{what}: got {actual!r}, expected {expected!r}")


class Sandbox:
    """A temporary home for one host run, with the plug-in copied into a
    plug-in folder of its own so that the host finds nothing else there."""

    def __init__(self, plugin):
        self.root = tempfile.mkdtemp(prefix="brannowick-realhost-")
        self.plugin_folder = os.path.join(self.root, "vst")
        os.makedirs(self.plugin_folder)
        self.plugin = os.path.join(self.plugin_folder, os.path.basename(plugin))
        shutil.copy2(plugin, self.plugin)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "TMPDIR": self.root,
            "LXVST_PATH": self.plugin_folder,
            "VST_PATH": self.plugin_folder,
            "QT_QPA_PLATFORM": "offscreen",
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env.pop("DISPLAY", None)

    def run(self, command, seconds, stdin=None, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        bounded = ["timeout", "--kill-after=10", str(seconds)] + command
        result = subprocess.run(bounded, input=stdin, capture_output=True, text=True, env=env,
                                cwd=self.root, timeout=seconds + 30)
        if result.returncode == 124:
            failures.append(f"{command[0]} did not finish within {seconds} s")
        return result

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def scan_with_ardour(sandbox):
    """Runs Ardour's VST scanner; returns the VST2Info element of its cache file."""
    result = sandbox.run([ARDOUR_SCANNER, "-f", sandbox.plugin], 120,
                         extra_env={"LD_LIBRARY_PATH": ARDOUR_LIBRARIES})
    expect_equal(result.returncode, 0, "scanner exit status")
    # The scanner keeps one cache file per plug-in library, named after a
    # hash of its path, below the user's cache folder.
    caches = glob.glob(os.path.join(sandbox.env["XDG_CACHE_HOME"], "ardour7", "vst", "*.v2i"))
    expect_equal(len(caches), 1, "cache files written")
    if len(caches) != 1:
        print(result.stdout + result.stderr)
        return None
    cache = ElementTree.parse(caches[0]).getroot()
    expect_equal(cache.tag, "VST2Cache", "cache root")
    expect_equal(cache.get("binary"), sandbox.plugin, "cached binary")
    expect_equal(cache.get("arch"), "x86_64", "cached architecture")
    infos = cache.findall("VST2Info")
    expect_equal(len(infos), 1, "plug-ins in the library")
    return infos[0] if infos else None


def check_ardour_scanner(plugin):
    if not os.access(ARDOUR_SCANNER, os.X_OK):
        return SKIP
    sandbox = Sandbox(plugin)
    try:
        info = scan_with_ardour(sandbox)
        if info is None:
            return 1
        expected = {
            "name": NAME,
            "creator": VENDOR,
            "id": str(UNIQUE_ID),
            "n_inputs": "2",
            "n_outputs": "2",
            "n_midi_inputs": "1",
            "n_midi_outputs": "1",
            "is_instrument": "0",
            "can_process_replace": "1",
            "has_editor": "1",
        }
        for attribute, value in expected.items():
            expect_equal(info.get(attribute), value, f"VST2Info {attribute}")
    finally:
        sandbox.remove()
    return 1 if failures else 0


def render_recording(tool, plugin, wav, playback_settings=PLAYBACK_SETTINGS, options=()):
    """Writes the recording and returns (strikes, events) as our test host saw
    them: strikes as (first sample, deciding crossing, polarity), events as
    (position, status, data 1, data 2)."""
    settings = [f"{HIT_CURVE}=0.75"] + [f"{index}={value}" for index, value in playback_settings]
    result = subprocess.run(["timeout", "120", tool, plugin, wav, str(SESSION_RATE)] + list(options) + settings,
                            capture_output=True, text=True, timeout=150)
    expect_equal(result.returncode, 0, "trigger-recording exit status")
    rows = [line.split("\t") for line in result.stdout.splitlines()]
    strikes = [tuple(int(x) for x in row[1:]) for row in rows if row[0] == "strike"]
    events = [tuple(int(x) for x in row[1:]) for row in rows if row[0] == "event"]
    if result.returncode != 0:
        print(result.stdout + result.stderr)
    return strikes, events


def check_note_pairs(events, what):
    """Each note-on is followed by its own note-off 50 ms later, and no note
    is left sounding."""
    delay = SESSION_RATE * 50 // 1000
    sounding = {}
    for position, status, note, velocity in events:
        if status == NOTE_ON:
            expect(note not in sounding, f"{what}: note {note} on again at {position} before its off")
            sounding[note] = position
        elif status == NOTE_OFF:
            started = sounding.pop(note, None)
            expect(started is not None, f"{what}: note-off of {note} at {position} without a note-on")
            if started is not None:
                expect_equal(position - started, delay, f"{what}: note {note} from {started} lasts")
        else:
            expect(False, f"{what}: unexpected MIDI status {status:#x} at {position}")
    expect(not sounding, f"{what}: notes left sounding {sounding}")


def run_ardour_session(sandbox, playback):
    """Scans the sandbox's plug-in and runs the session script on it with the
    playback arguments; returns the script's lines split at tabs, or None
    when the run failed."""
    # The session host takes VST plug-ins only from the scanner's cache.
    if scan_with_ardour(sandbox) is None:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    # The host finds Lua processors among the scripts of the user's
    # configuration folder.
    scripts = os.path.join(sandbox.env["XDG_CONFIG_HOME"], "ardour7", "scripts")
    os.makedirs(scripts, exist_ok=True)
    for name in LUA_PROCESSORS:
        shutil.copy(os.path.join(here, name), scripts)
    # What the scanner did is not part of the session.
    log = sandbox.env.get("BRANNOWICK_CALL_LOG")
    if log and os.path.exists(log):
        os.remove(log)
    script = os.path.join(here, "ardour_session.lua")
    session = os.path.join(sandbox.root, "session")
    result = sandbox.run([ARDOUR_LUA, script, session, NAME, "1"] + playback, 240)
    lines = [line.split("\t") for line in result.stdout.splitlines()]
    errors = [line for line in lines if line[0] == "error"]
    expect(not errors, f"session script errors {errors}")
    expect(["done"] in lines, "session script ran to its end")
    if failures:
        print(result.stdout + result.stderr)
        return None
    return lines


def check_ardour_session(plugin, tool=None):
    if not (os.access(ARDOUR_SCANNER, os.X_OK) and os.access(ARDOUR_LUA, os.X_OK)):
        return SKIP
    sandbox = Sandbox(plugin)
    try:
        playback = []
        strikes, expected = [], []
        if tool:
            wav = os.path.join(sandbox.root, "trigger.wav")
            strikes, expected = render_recording(tool, plugin, wav)
            playback = [str(SESSION_RATE), wav] + [f"{index}={value}" for index, value in PLAYBACK_SETTINGS]
        lines = run_ardour_session(sandbox, playback)
        if lines is None:
            return 1

        plugins = [line[1:] for line in lines if line[0] == "plugin"]
        streams = [line[1:] for line in lines if line[0] == "streams"]
        params = [line[1:] for line in lines if line[0] == "param"]
        expect_equal(plugins[0], [NAME, VENDOR, str(UNIQUE_ID)], "plug-in identity")
        expect_equal(streams[0], ["2", "1", "2", "1"], "audio and MIDI streams in and out")

        # Two reports: before and after the transport ran with the plug-in.
        count = len(PARAMETER_NAMES)
        expect_equal(len(params), 2 * count, "parameters listed in both reports")
        for report, name in ((params[:count], "before rolling"), (params[count:], "after rolling")):
            expect_equal([p[0] for p in report], [str(i) for i in range(count)], f"parameter indices {name}")
            expect_equal([p[2] for p in report], PARAMETER_NAMES, f"parameter names {name}")
            expect(all(p[1] == "true" for p in report), f"every parameter is an input {name}")
        initial = {int(p[0]): p[3] for p in params[:count]}
        expect_equal(initial[0], "1.000000", "InL Scaler at start")
        expect_equal(initial[8], "0.299213", "Hit Note at start")

        written = [line[1:] for line in lines if line[0] == "written"]
        expect_equal(written, [[str(HIT_CURVE), "0.750000"]], "Hit Curve written through the host")
        expect_equal(params[count + HIT_CURVE][3], "0.750000", "Hit Curve after rolling")

        rolled = [line[1:] for line in lines if line[0] == "rolled"]
        expect(rolled and int(rolled[0][0]) > 0 and rolled[0][1] == "true",
               f"transport rolled with the plug-in: {rolled}")

        if tool:
            settings = [line[1:] for line in lines if line[0] == "setting"]
            expect_equal([int(s[0]) for s in settings], [index for index, _ in PLAYBACK_SETTINGS],
                         "settings written before the play")
            for (index, value), (_, read) in zip(PLAYBACK_SETTINGS, settings):
                expect(abs(float(read) - float(value)) < 1e-6, f"setting {index} reads back {read}")
            played = [line[1:] for line in lines if line[0] == "played"]
            expect(played and int(played[0][0]) > 0, f"the player played: {played}")
            received = [tuple(int(x) for x in line[1:]) for line in lines if line[0] == "event"]
            # Our test host's view is only a reference if it shows every strike.
            expect_equal(len(expected), 2 * len(strikes), "events our test host received for the strikes")
            check_note_pairs(expected, "test host")
            check_note_pairs(received, "host")
            expect_equal(len(received), len(expected), "MIDI events that reached the host")
            for i, (got, wanted) in enumerate(zip(received, expected)):
                if got != wanted:
                    expect_equal(got, wanted, f"event {i} (position, status, note, velocity)")
                    break
    finally:
        sandbox.remove()
    return 1 if failures else 0


def read_call_log(path):
    """The call logger's lines for the session's plug-in instance, as
    (thread, direction, call, fields) with fields as a dict of name=value."""
    calls = []
    with open(path) as log:
        for line in log:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 6 or parts[5] != "#0":
                continue
            fields = {}
            for field in parts[6:]:
                name, equals, value = field.partition("=")
                fields[name if equals else field] = value
            calls.append((parts[1], parts[3], parts[4], fields))
    return calls


def check_ardour_session_auto(plugin, tool, logger):
    """The recording played with "Auto Input" on: Ardour gives what our test
    host gives when it is fed, before the recording, the silence that Ardour
    processed while its transport stood; without that silence our test host
    misses only the strikes of the recording's first half second, which the
    calibration there has not yet settled for."""
    if not (os.access(ARDOUR_SCANNER, os.X_OK) and os.access(ARDOUR_LUA, os.X_OK)):
        return SKIP
    # The host scans and loads the logger, which loads the plug-in.
    sandbox = Sandbox(logger)
    log = os.path.join(sandbox.root, "calls.log")
    sandbox.env.update({"BRANNOWICK_LOGGED_PLUGIN": plugin, "BRANNOWICK_CALL_LOG": log})
    try:
        wav = os.path.join(sandbox.root, "trigger.wav")
        strikes, fresh = render_recording(tool, plugin, wav, AUTO_SETTINGS, AUTO_RECORDING)
        playback = [str(SESSION_RATE), wav] + [f"{index}={value}" for index, value in AUTO_SETTINGS]
        lines = run_ardour_session(sandbox, playback)
        if lines is None or not os.path.exists(log):
            expect(False, "the session ran and the call log was written")
            return 1
        calls = read_call_log(log)
        received = [tuple(int(x) for x in line[1:]) for line in lines if line[0] == "event"]
        check_note_pairs(fresh, "test host")
        check_note_pairs(received, "host")

        # What the host did: one audio thread with blocks of 1024, no change
        # of rate, block size or activation while processing, and no write
        # but "Hit Curve": no value the plug-in announced comes back to it,
        # and the settings that the plug-in already held are not passed on.
        blocks = [(thread, fields) for thread, direction, call, fields in calls if call == "processReplacing"]
        expect(blocks, "the host processed through the logger")
        if not blocks:
            return 1
        expect_equal({thread for thread, _ in blocks}, {blocks[0][0]}, "threads that processed")
        expect_equal({fields["frames"] for _, fields in blocks}, {"1024"}, "block sizes")
        first = next(i for i, call in enumerate(calls) if call[2] == "processReplacing")
        last = max(i for i, call in enumerate(calls) if call[2] == "processReplacing")
        during = [(call[3].get("op"), call[3].get("value")) for call in calls[first:last]
                  if call[1] == "host>" and call[2] == "dispatch"]
        expect(not [op for op, _ in during if op in ("10", "11", "12")],
               f"no rate, block size or activation change while processing: {during}")
        writes = [(int(fields["index"]), float(fields["value"])) for _, direction, call, fields in calls
                  if direction == "host>" and call == "setParameter"]
        expect_equal(writes, [(HIT_CURVE, 0.75)], "parameters the host wrote")
        automated = [call for call in calls if call[2] == "callback" and call[3].get("op") == "0"]
        expect(automated, "the plug-in announced learned values")

        # The silence before the recording's first block.
        signal = [fields for _, fields in blocks if "signal" in fields]
        expect(signal, "the recording reached the plug-in")
        if not signal:
            return 1
        silence = int(signal[0]["before"])
        expect(silence > SETTLE_SAMPLES, f"the host ran the plug-in {silence} samples before the recording")
        _, after_silence = render_recording(tool, plugin, os.path.join(sandbox.root, "again.wav"), AUTO_SETTINGS,
                                            AUTO_RECORDING + [f"--silence={silence}"])
        expect_equal(len(after_silence), 2 * len(strikes), "events after the same silence in our test host")
        expect_equal(received, after_silence, "events in the host and, after the same silence, in our test host")

        # Without the silence: the same events but for the first strikes.
        early = len(received) - len(fresh)
        expect(early > 0 and early % 2 == 0, f"host has {len(received)} events, a fresh test host {len(fresh)}")
        if early > 0:
            expect_equal(received[early:], fresh, "events after the first half second")
            expect(all(position < EARLY_SAMPLES for position, _, _, _ in received[:early]),
                   f"events only the host has lie in the first half second: {received[:early]}")
    finally:
        sandbox.remove()
    return 1 if failures else 0


def check_qtractor_scanner(plugin):
    if not os.access(QTRACTOR_SCANNER, os.X_OK):
        return SKIP
    sandbox = Sandbox(plugin)
    try:
        result = sandbox.run([QTRACTOR_SCANNER], 120, stdin=f"VST:{sandbox.plugin}\n")
        expect_equal(result.returncode, 0, "scanner exit status")
        # One line per plug-in found:
        # type|name|audio in:out|MIDI in:out|controls in:out|flags|file|index|unique id
        found = [line.split("|") for line in result.stdout.splitlines() if line.startswith("VST|")]
        expect_equal(len(found), 1, "plug-ins reported")
        if len(found) != 1:
            print(result.stdout + result.stderr)
            return 1
        fields = found[0]
        expect_equal(len(fields), 9, "fields of the report")
        expect_equal(fields[1], NAME, "name")
        expect_equal(fields[2], "2:2", "audio inputs:outputs")
        expect_equal(fields[3], "1:1", "MIDI inputs:outputs")
        expect_equal(fields[4], f"{len(PARAMETER_NAMES)}:0", "parameters:outputs")
        expect("GUI" in fields[5].split(","), f"editor among the flags {fields[5]}")
        expect_equal(fields[6], sandbox.plugin, "file")
        expect_equal(int(fields[8], 16), UNIQUE_ID, "unique ID")
    finally:
        sandbox.remove()
    return 1 if failures else 0


CHECKS = {
    "ardour-scanner": check_ardour_scanner,
    "ardour-session": check_ardour_session,
    "ardour-session-auto": check_ardour_session_auto,
    "qtractor-scanner": check_qtractor_scanner,
}


def main():
    arguments = {"ardour-session": (3, 4), "ardour-session-auto": (5,)}
    if sys.argv[1:2] == [] or sys.argv[1] not in CHECKS or len(sys.argv) not in arguments.get(sys.argv[1], (3,)):
        print(__doc__)
        return 2
    if not shutil.which("timeout"):
        return SKIP
    status = CHECKS[sys.argv[1]](*[os.path.abspath(path) for path in sys.argv[2:]])
    if status == SKIP:
        print(f"{sys.argv[1]}: host not installed, skipped")
    elif status == 0 and not failures:
        print(f"{sys.argv[1]}: passed")
    return 1 if failures else status


if __name__ == "__main__":
    sys.exit(main())
