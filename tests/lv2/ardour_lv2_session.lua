-- A headless session with the LV2 plug-in on a bus, in the host's own Lua
-- interpreter. "play": the recording played through it, the MIDI it sends
-- kept after it, the session saved. "reload": the saved session loaded again
-- and saved again, so that the plug-in's state goes through a restore.
--
--   ardour7-lua ardour_lv2_session.lua SESSION_FOLDER play RATE WAV
--   ardour7-lua ardour_lv2_session.lua SESSION_FOLDER reload
--
-- The recording (mono 32-bit float, at RATE) is played by "Realhost Recording
-- Player" before the plug-in, sample k at transport sample k; "Realhost MIDI
-- Keeper" after it keeps what reaches it. Findings, one tab-separated line each:
--   plugin <name> <maker>
--   streams <audio in> <midi in> <audio out> <midi out>
--   event <transport sample> <status> <data 1> <data 2>
--   played <rolling cycles the player played>
--   saved
--   done
-- A failure prints "error <what>" and quits without "done".

local uri = "urn:quarrybell:brannowick-free"
local folder, mode = arg[1], arg[2]
local rate, recording = tonumber(arg[3] or "48000"), arg[4]

local function report(...)
	print(table.concat({ ... }, "\t"))
end

local function fail(what)
	report("error", what)
	if Session then close_session() end
	quit()
end

local function wait_until(condition, seconds, what)
	local deadline = ARDOUR.LuaAPI.monotonic_time() + seconds * 1000000
	while not condition() do
		if ARDOUR.LuaAPI.monotonic_time() > deadline then fail(what) end
		ARDOUR.LuaAPI.usleep(20000)
	end
end

local function read_wav(path)
	local file = io.open(path, "rb")
	if not file then fail("cannot open " .. path) end
	local bytes = file:read("a")
	file:close()
	local position = 13
	while position + 8 <= #bytes do
		local id, size = string.unpack("<c4I4", bytes, position)
		if id == "data" then
			local samples = {}
			for i = 1, size // 4 do
				samples[i] = string.unpack("<f", bytes, position + 8 + 4 * (i - 1))
			end
			return samples
		end
		position = position + 8 + size + (size % 2)
	end
	fail("no samples in " .. path)
end

local function insert_lua_processor(route, name, position)
	local processor = ARDOUR.LuaAPI.new_luaproc(Session, name)
	if processor:isnil() then fail("Lua processor '" .. name .. "' not found") end
	if route:add_processor_by_index(processor, position, nil, true) ~= 0 then fail(name .. " not inserted") end
	return processor:to_insert():plugin(0):to_luaproc():shmem()
end

local function play()
	if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no dummy backend") end
	if not create_session(folder, "realhost", rate) then fail("session not created") end
	local routes = Session:new_audio_route(2, 2, nil, 1, "Trigger", ARDOUR.PresentationInfo.Flag.AudioBus,
		ARDOUR.PresentationInfo.max_order)
	if routes:size() ~= 1 then fail("bus not created") end
	local bus = routes:front()
	local player = insert_lua_processor(bus, "Realhost Recording Player", 0)
	local processor = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
	if processor:isnil() then fail("LV2 plug-in " .. uri .. " not found") end
	if bus:add_processor_by_index(processor, 1, nil, true) ~= 0 then fail("plug-in not inserted") end
	local keeper = insert_lua_processor(bus, "Realhost MIDI Keeper", 2)
	local insert = processor:to_insert()
	report("plugin", insert:plugin(0):name(), insert:plugin(0):maker())
	local ins, outs = insert:natural_input_streams(), insert:natural_output_streams()
	report("streams", ins:n_audio(), ins:n_midi(), outs:n_audio(), outs:n_midi())

	local samples = read_wav(recording)
	local data = player:to_float(2):array()
	for i = 1, #samples do data[i] = samples[i] end
	player:atomic_set_int(0, #samples)
	Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	wait_until(function() return Session:transport_sample() == 0 and not Session:transport_rolling() end, 20,
		"transport not back at 0")
	Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	-- The recording and one more second, for the last note-offs.
	wait_until(function() return Session:transport_sample() >= #samples + rate end, #samples / rate + 60,
		"transport did not reach the end of the recording")
	Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	wait_until(function() return not Session:transport_rolling() end, 20, "transport did not stop")
	ARDOUR.LuaAPI.usleep(100000)
	local rows = keeper:to_int(2):array()
	for k = 0, keeper:atomic_get_int(0) - 1 do
		report("event", rows[4 * k + 1], rows[4 * k + 2], rows[4 * k + 3], rows[4 * k + 4])
	end
	report("played", player:atomic_get_int(1))
	Session:save_state("", false, false, false, false, false)
	report("saved")
end

local function reload()
	if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no dummy backend") end
	if not load_session(folder, "realhost") then fail("session not loaded") end
	ARDOUR.LuaAPI.usleep(500000)
	-- A state saved again: what the plug-in gives after its restore.
	Session:save_state("", false, false, false, false, false)
	report("saved")
end

if mode == "play" then play() elseif mode == "reload" then reload() else fail("mode " .. tostring(mode)) end
report("done")
close_session()
quit()
