-- A headless session in the host's own Lua interpreter: a stereo bus with
-- the plug-in inserted, a report of what the host learned of it, a short run
-- of the transport with the plug-in processing, and, when a recording is
-- given, one play of that recording through the plug-in with the MIDI it
-- sends kept after it.
--
--   ardour7-lua ardour_session.lua SESSION_FOLDER PLUGIN_NAME ROLL_SECONDS [RATE WAV INDEX=VALUE...]
--
-- The recording (mono 32-bit float, at RATE) is played by the Lua processor
-- "Realhost Recording Player" before the plug-in, sample k at transport
-- sample k; "Realhost MIDI Keeper" after the plug-in keeps what reaches it.
-- The INDEX=VALUE settings are written through the host before the play.
--
-- Every finding goes to standard output as one tab-separated line that the
-- driver script checks:
--   plugin <name> <maker> <unique id>
--   streams <audio in> <midi in> <audio out> <midi out>
--   param <index> <is input> <name> <value>
--   written <index> <value read back>
--   rolled <samples the transport moved> <rolling while it ran>
--   setting <index> <value read back>
--   loaded <samples of the recording>
--   event <transport sample> <status> <data 1> <data 2>
--   played <rolling cycles the player played>
--   done
-- A failure prints "error <what>" and quits without "done".

local folder, plugin_name, roll_seconds = arg[1], arg[2], tonumber(arg[3] or "1")
local rate, recording = tonumber(arg[4] or "48000"), arg[5]
local settings = {}
for i = 6, #arg do
	local index, value = string.match(arg[i], "^(%d+)=(.+)$")
	settings[#settings + 1] = { tonumber(index), tonumber(value) }
end

local function report(...)
	print(table.concat({ ... }, "\t"))
end

local function fail(what)
	report("error", what)
	if Session then close_session() end
	quit()
end

local function open_session()
	local backend = AudioEngine:set_backend("None (Dummy)", "", "")
	if not backend then fail("no dummy backend") end
	if not create_session(folder, "realhost", rate) then fail("session not created") end
	if Session:nominal_sample_rate() ~= rate then fail("session runs at " .. Session:nominal_sample_rate()) end
end

-- A bus with two audio channels: the plug-in reads one input channel and
-- sends MIDI, which the host routes through the bus's MIDI stream.
local function add_bus()
	local routes = Session:new_audio_route(2, 2, nil, 1, "Trigger", ARDOUR.PresentationInfo.Flag.AudioBus,
		ARDOUR.PresentationInfo.max_order)
	if routes:size() ~= 1 then fail("bus not created") end
	return routes:front()
end

local function insert_lua_processor(route, name, position)
	local processor = ARDOUR.LuaAPI.new_luaproc(Session, name)
	if processor:isnil() then fail("Lua processor '" .. name .. "' not found") end
	if route:add_processor_by_index(processor, position, nil, true) ~= 0 then fail(name .. " not inserted") end
	return processor:to_insert():plugin(0):to_luaproc():shmem()
end

local function insert_plugin(route, position)
	local processor = ARDOUR.LuaAPI.new_plugin(Session, plugin_name, ARDOUR.PluginType.LXVST, "")
	if processor:isnil() then fail("plug-in '" .. plugin_name .. "' not found") end
	if route:add_processor_by_index(processor, position, nil, true) ~= 0 then fail("plug-in not inserted") end
	return processor:to_insert()
end

local function report_plugin(insert)
	local plugin = insert:plugin(0)
	report("plugin", plugin:name(), plugin:maker(), plugin:unique_id())
	local ins, outs = insert:natural_input_streams(), insert:natural_output_streams()
	report("streams", ins:n_audio(), ins:n_midi(), outs:n_audio(), outs:n_midi())
	for index = 0, plugin:parameter_count() - 1 do
		local value = ARDOUR.LuaAPI.get_plugin_insert_param(insert, index, false)
		report("param", index, tostring(plugin:parameter_is_input(index)), plugin:parameter_label(index),
			string.format("%.6f", value))
	end
end

-- A value written through the host reaches the plug-in and reads back.
local function write_parameter(insert, index, value)
	ARDOUR.LuaAPI.set_plugin_insert_param(insert, index, value)
	local read = ARDOUR.LuaAPI.get_plugin_insert_param(insert, index, false)
	report("written", index, string.format("%.6f", read))
end

local function roll(seconds)
	local start = Session:transport_sample()
	Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
	local rolling = Session:transport_rolling()
	local moved = Session:transport_sample() - start
	Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(100000)
	report("rolled", moved, tostring(rolling))
end

-- The recording as mono 32-bit float samples.
local function read_wav(path)
	local file = io.open(path, "rb")
	if not file then fail("cannot open " .. path) end
	local bytes = file:read("a")
	file:close()
	if string.sub(bytes, 1, 4) ~= "RIFF" or string.sub(bytes, 9, 12) ~= "WAVE" then fail("not a WAV file") end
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
				fail("the recording is not mono 32-bit float at " .. rate)
			end
			local samples = {}
			for i = 1, size // 4 do
				samples[i] = string.unpack("<f", bytes, body + 4 * (i - 1))
			end
			return samples
		end
		position = body + size + (size % 2)
	end
	fail("no samples in " .. path)
end

local function wait_until(condition, seconds, what)
	local deadline = ARDOUR.LuaAPI.monotonic_time() + seconds * 1000000
	while not condition() do
		if ARDOUR.LuaAPI.monotonic_time() > deadline then fail(what) end
		ARDOUR.LuaAPI.usleep(20000)
	end
end

-- The recording from transport sample 0 to its end, then the MIDI kept.
local function play(insert, player, keeper)
	for _, setting in ipairs(settings) do
		ARDOUR.LuaAPI.set_plugin_insert_param(insert, setting[1], setting[2])
		local read = ARDOUR.LuaAPI.get_plugin_insert_param(insert, setting[1], false)
		report("setting", setting[1], string.format("%.6f", read))
	end
	local samples = read_wav(recording)
	if #samples > 48000 * 60 then fail("recording longer than the player holds") end
	local data = player:to_float(2):array()
	for i = 1, #samples do data[i] = samples[i] end
	player:atomic_set_int(0, #samples)
	report("loaded", #samples)

	Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	wait_until(function() return Session:transport_sample() == 0 and not Session:transport_rolling() end, 20,
		"transport not back at 0")
	Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	-- Real time on the dummy backend, plus room for a slow machine.
	wait_until(function() return Session:transport_sample() >= #samples end, #samples / rate + 60,
		"transport did not reach the end of the recording")
	Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	wait_until(function() return not Session:transport_rolling() end, 20, "transport did not stop")
	ARDOUR.LuaAPI.usleep(100000)

	local rows = keeper:to_int(2):array()
	for k = 0, keeper:atomic_get_int(0) - 1 do
		report("event", rows[4 * k + 1], rows[4 * k + 2], rows[4 * k + 3], rows[4 * k + 4])
	end
	report("played", player:atomic_get_int(1))
end

open_session()
local bus = add_bus()
local player = insert_lua_processor(bus, "Realhost Recording Player", 0)
local insert = insert_plugin(bus, 1)
local keeper = insert_lua_processor(bus, "Realhost MIDI Keeper", 2)
report_plugin(insert)
write_parameter(insert, 7, 0.75)
roll(roll_seconds)
report_plugin(insert)
if recording then play(insert, player, keeper) end
report("done")
close_session()
quit()
