#!/usr/bin/env bash
# The LV2 UI in a real host: jalv's GTK front end (through suil) on a private
# Xvfb and a JACK dummy server. The probe compares the panel it shows with the
# VST build's editor and clicks phase; jalv's dump of the plug-in's messages
# must then show the DSP announcing the new value.
#
#   ui_jalv.sh LV2_DIR PROBE VST_PLUGIN.so ARTEFACT_DIR
set -u
lv2_dir=$(realpath "$1") probe=$2 vst=$3 artefacts=$4
for tool in Xvfb jackd jack_wait jalv.gtk3; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
# One name, reclaimed by the next run (see jalv_jack.sh).
export JACK_DEFAULT_SERVER=brannowick-lv2-ui
export JACK_NO_AUDIO_RESERVATION=1
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
source "$(dirname "$0")/programs.sh"

Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=:$(head -n1 "$work/display")
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1 || { cat "$work/jackd.log"; exit 1; }
LV2_PATH=$lv2_dir jalv.gtk3 -d -n brannowick urn:quarrybell:brannowick-free >"$work/jalv.out" 2>"$work/jalv.err" &
pids+=($!)

"$probe" "$vst" "$artefacts"
status=$?
sleep 1  # the DSP's answer reaches jalv's dump
kill "${pids[2]}" 2>/dev/null
wait "${pids[2]}" 2>/dev/null
grep -q 'UI:.*urn:quarrybell:brannowick-free#ui' "$work/jalv.err" "$work/jalv.out" || { echo "jalv showed no UI of ours"; cat "$work/jalv.err"; exit 1; }
# The click's patch:Set, from the UI, and the DSP's announcement of it.
python3 - "$work/jalv.out" <<'PY' || exit 1
import re, sys
text = open(sys.argv[1]).read()
blocks = re.split(r"\n## ", text)
def sets(direction):
    return [b for b in blocks if b.startswith(direction) and "brannowick-free#phase_invert" in b and '"1.0"' in b]
to_dsp, from_dsp = sets("UI => Plugin"), sets("Plugin => UI")
print(f"phase on: {len(to_dsp)} from the UI, {len(from_dsp)} announced by the DSP")
sys.exit(0 if to_dsp and from_dsp else 1)
PY
exit $status
