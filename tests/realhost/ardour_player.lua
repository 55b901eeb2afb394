ardour {
	["type"]    = "dsp",
	name        = "Realhost Recording Player",
	category    = "Utility",
	license     = "MIT",
	author      = "Brannowick tests",
	description = [[Plays a recording from its shared memory into the first output while the transport rolls, sample k of the recording at transport sample k; silence otherwise.]]
}

-- Shared memory: [0] length of the recording (0 until the session script has
-- filled it), [1] rolling cycles played, then the samples from index 2.
local capacity = 48000 * 60

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_init (rate)
	local shm = self:shmem ()
	shm:allocate (2 + capacity)
	shm:atomic_set_int (0, 0)
	shm:atomic_set_int (1, 0)
end

function dsp_run (ins, outs, n_samples)
	local shm = self:shmem ()
	for c = 1, #outs do
		ARDOUR.DSP.memset (outs[c], 0, n_samples)
	end
	local length = shm:atomic_get_int (0)
	local start = Session:transport_sample ()
	if Session:transport_rolling () and start >= 0 and start < length then
		ARDOUR.DSP.copy_vector (outs[1], shm:to_float (2 + start), math.min (n_samples, length - start))
		shm:atomic_set_int (1, shm:atomic_get_int (1) + 1)
	end
end
