-- What the headless Ardour sessions of the tests share, loaded by each
-- session script with dofile: findings as tab-separated lines, failing
-- with "error <what>", a dummy-backend session with a stereo bus, the
-- project's Lua processors around the plug-in, and one play of a recording
-- through it with the MIDI it sends reported after it.
local session = {}

function session.report(...)
	print(table.concat({ ... }, "\t"))
end

function session.fail(what)
	session.report("error", what)
	if Session then close_session() end
	quit()
end

function session.wait_until(condition, seconds, what)
	local deadline = ARDOUR.LuaAPI.monotonic_time() + seconds * 1000000
	while not condition() do
		if ARDOUR.LuaAPI.monotonic_time() > deadline then session.fail(what) end
		ARDOUR.LuaAPI.usleep(20000)
	end
end

-- A new session on the dummy backend at `rate`.
function session.create(folder, rate)
	if not AudioEngine:set_backend("None (Dummy)", "", "") then session.fail("no dummy backend") end
	if not create_session(folder, "realhost", rate) then session.fail("session not created") end
	if Session:nominal_sample_rate() ~= rate then session.fail("session runs at " .. Session:nominal_sample_rate()) end
end

-- A bus with two audio channels: the plug-in reads one input channel and
-- sends MIDI, which the host routes through the bus's MIDI stream.
function session.add_bus()
	local routes = Session:new_audio_route(2, 2, nil, 1, "Trigger", ARDOUR.PresentationInfo.Flag.AudioBus,
		ARDOUR.PresentationInfo.max_order)
	if routes:size() ~= 1 then session.fail("bus not created") end
	return routes:front()
end

-- The shared memory of one of the project's Lua processors, inserted at `position`.
function session.insert_lua_processor(route, name, position)
	local processor = ARDOUR.LuaAPI.new_luaproc(Session, name)
	if processor:isnil() then session.fail("Lua processor '" .. name .. "' not found") end
	if route:add_processor_by_index(processor, position, nil, true) ~= 0 then session.fail(name .. " not inserted") end
	return processor:to_insert():plugin(0):to_luaproc():shmem()
end

-- The plug-in of `kind` found by `name` (a VST's name, an LV2 URI), inserted at `position`.
function session.insert_plugin(route, name, kind, position)
	local processor = ARDOUR.LuaAPI.new_plugin(Session, name, kind, "")
	if processor:isnil() then session.fail("plug-in '" .. name .. "' not found") end
	if route:add_processor_by_index(processor, position, nil, true) ~= 0 then session.fail("plug-in not inserted") end
	return processor:to_insert()
end

function session.report_streams(insert)
	local ins, outs = insert:natural_input_streams(), insert:natural_output_streams()
	session.report("streams", ins:n_audio(), ins:n_midi(), outs:n_audio(), outs:n_midi())
end

-- The recording as mono 32-bit float samples at `rate`.
function session.read_wav(path, rate)
	local file = io.open(path, "rb")
	if not file then session.fail("cannot open " .. path) end
	local bytes = file:read("a")
	file:close()
	if string.sub(bytes, 1, 4) ~= "RIFF" or string.sub(bytes, 9, 12) ~= "WAVE" then session.fail("not a WAV file") end
	local format
	local position = 13
	while position + 8 <= #bytes do
		local id, size = string.unpack("<c4I4", bytes, position)
		local body = position + 8
		if id == "fmt " then
			local tag, channels, sample_rate, _, _, bits = string.unpack("<I2I2I4I4I2I2", bytes, body)
			format = { tag = tag, channels = channels, rate = sample_rate, bits = bits }
		elseif id == "data" then
			if not format or format.tag ~= 3 or format.channels ~= 1 or format.bits ~= 32 or format.rate ~= rate then
				session.fail("the recording is not mono 32-bit float at " .. rate)
			end
			local samples = {}
			for i = 1, size // 4 do
				samples[i] = string.unpack("<f", bytes, body + 4 * (i - 1))
			end
			return samples
		end
		position = body + size + (size % 2)
	end
	session.fail("no samples in " .. path)
end

-- The recording played by the player from transport sample 0 (sample k at
-- transport sample k), the transport rolling `after` samples past its end,
-- then what the keeper kept, as "loaded", "event" and "played" lines.
function session.play(path, rate, player, keeper, after)
	local samples = session.read_wav(path, rate)
	if #samples > 48000 * 60 then session.fail("recording longer than the player holds") end
	local data = player:to_float(2):array()
	for i = 1, #samples do data[i] = samples[i] end
	player:atomic_set_int(0, #samples)
	session.report("loaded", #samples)

	Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	session.wait_until(function() return Session:transport_sample() == 0 and not Session:transport_rolling() end, 20,
		"transport not back at 0")
	Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	-- Real time on the dummy backend, plus room for a slow machine.
	session.wait_until(function() return Session:transport_sample() >= #samples + after end,
		(#samples + after) / rate + 60, "transport did not reach the end of the recording")
	Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	session.wait_until(function() return not Session:transport_rolling() end, 20, "transport did not stop")
	ARDOUR.LuaAPI.usleep(100000)

	local rows = keeper:to_int(2):array()
	for k = 0, keeper:atomic_get_int(0) - 1 do
		session.report("event", rows[4 * k + 1], rows[4 * k + 2], rows[4 * k + 3], rows[4 * k + 4])
	end
	session.report("played", player:atomic_get_int(1))
end

return session
