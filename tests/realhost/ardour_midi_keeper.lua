ardour {
	["type"]    = "dsp",
	name        = "Realhost MIDI Keeper",
	category    = "Utility",
	license     = "MIT",
	author      = "Brannowick tests",
	description = [[Passes MIDI through and keeps every event it sees while the transport rolls, stamped with its transport sample.]]
}

-- Shared memory: [0] events kept, then four ints per event from index 2:
-- transport sample, status, data 1, data 2 (-1 where the event is shorter).
local capacity = 8192

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1, midi_in = 1, midi_out = 1 } }
end

function dsp_init (rate)
	local shm = self:shmem ()
	shm:allocate (2 + 4 * capacity)
	shm:atomic_set_int (0, 0)
end

function dsp_run (ins, outs, n_samples)
	local shm = self:shmem ()
	local kept = shm:atomic_get_int (0)
	local rows = shm:to_int (2):array ()
	local rolling = Session:transport_rolling ()
	local start = Session:transport_sample ()
	local n = 1
	for _, event in pairs (midiin) do
		local data = event["data"]
		midiout[n] = { time = event["time"], data = data }
		n = n + 1
		if rolling and kept < capacity then
			-- event times count from 1 within the cycle
			rows[4 * kept + 1] = start + event["time"] - 1
			rows[4 * kept + 2] = data[1] or -1
			rows[4 * kept + 3] = data[2] or -1
			rows[4 * kept + 4] = data[3] or -1
			kept = kept + 1
		end
	end
	shm:atomic_set_int (0, kept)
end
