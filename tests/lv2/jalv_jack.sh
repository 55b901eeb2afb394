#!/usr/bin/env bash
# jalv, headless, runs the bundle's plug-in on a private JACK server with the
# dummy backend; sndfile-jackplay plays the example recording into its left
# input and jack_midi_dump records what it sends. Every stroke of the
# recording comes out as a note on and its note off.
#
#   jalv_jack.sh LV2_DIR RECORDING EXPECTED_NOTES
set -u
lv2_dir=$(realpath "$1") recording=$2 expected=$3
for tool in jackd jack_wait jack_lsp jack_connect jack_midi_dump jalv sndfile-jackplay; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
# One name: a server that was killed leaves its entry in JACK's registry,
# which the next server of that name reclaims (JACK keeps only a few).
export JACK_DEFAULT_SERVER=brannowick-lv2-jalv
export JACK_NO_AUDIO_RESERVATION=1
source "$(dirname "$0")/programs.sh"
wait_for_port() {
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -qx "$1" && return 0; sleep 0.1; done
  echo "no JACK port $1"; return 1
}

# In real time: the player feeds the server as a sound card would.
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null 2>&1 || { cat "$work/jackd.log"; exit 1; }
# jalv's console reads commands from its input: a pipe this script holds
# open and never writes.
mkfifo "$work/commands"
exec 3<>"$work/commands"
LV2_PATH=$lv2_dir jalv -x -n brannowick urn:quarrybell:brannowick-free <"$work/commands" >"$work/jalv.log" 2>&1 &
pids+=($!)
wait_for_port brannowick:notify || { cat "$work/jalv.log"; exit 1; }
jack_midi_dump dump >"$work/dump.txt" 2>&1 &
pids+=($!)
wait_for_port dump:input || exit 1
jack_connect brannowick:notify dump:input || exit 1
sndfile-jackplay --autoconnect=brannowick:in_left "$recording" >/dev/null 2>&1 || { echo "playback failed"; exit 1; }
sleep 1  # the last note off

ons=$(grep -c ': 90 .. .. note on' "$work/dump.txt")
offs=$(grep -c ': 80 .. .. note off' "$work/dump.txt")
heads=$(grep -c ': 90 26 ' "$work/dump.txt")
sticks=$(grep -c ': 90 25 ' "$work/dump.txt")
echo "note ons $ons (head hits $heads, side-sticks $sticks), note offs $offs"
head -4 "$work/dump.txt"
[ "$ons" -eq "$expected" ] && [ "$offs" -eq "$expected" ] && [ "$heads" -gt 0 ] && [ "$sticks" -gt 0 ]
