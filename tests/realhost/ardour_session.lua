-- A headless session in the host's own Lua interpreter: a stereo bus with
-- the plug-in inserted, a report of what the host learned of it, and a short
-- run of the transport with the plug-in processing.
--
--   ardour7-lua ardour_session.lua SESSION_FOLDER PLUGIN_NAME ROLL_SECONDS
--
-- Every finding goes to standard output as one tab-separated line that the
-- driver script checks:
--   plugin <name> <maker> <unique id>
--   streams <audio in> <midi in> <audio out> <midi out>
--   param <index> <is input> <name> <value>
--   written <index> <value read back>
--   rolled <samples the transport moved> <rolling while it ran>
--   done
-- A failure prints "error <what>" and quits without "done".
--
-- The session grows by steps: later ones add a track that plays a recorded
-- trigger signal into the bus and a processor after the plug-in that keeps
-- the MIDI it sends.

local folder, plugin_name, roll_seconds = arg[1], arg[2], tonumber(arg[3] or "1")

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
	if not create_session(folder, "realhost", 48000) then fail("session not created") end
end

-- A bus with two audio channels: the plug-in reads one input channel and
-- sends MIDI, which the host routes through the bus's MIDI stream.
local function add_bus()
	local routes = Session:new_audio_route(2, 2, nil, 1, "Trigger", ARDOUR.PresentationInfo.Flag.AudioBus,
		ARDOUR.PresentationInfo.max_order)
	if routes:size() ~= 1 then fail("bus not created") end
	return routes:front()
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

open_session()
local bus = add_bus()
local insert = insert_plugin(bus, 0)
report_plugin(insert)
write_parameter(insert, 7, 0.75)
roll(roll_seconds)
report_plugin(insert)
report("done")
close_session()
quit()
