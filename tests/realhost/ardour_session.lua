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

local here = string.match(debug.getinfo(1, "S").source, "^@(.*)/[^/]*$") or "."
local session = dofile(here .. "/../common/ardour_session.lua")
local report, fail = session.report, session.fail

local function report_plugin(insert)
	local plugin = insert:plugin(0)
	report("plugin", plugin:name(), plugin:maker(), plugin:unique_id())
	session.report_streams(insert)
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

-- The settings written through the host, then the recording from transport
-- sample 0 to its end and the MIDI kept.
local function play(insert, player, keeper)
	for _, setting in ipairs(settings) do
		ARDOUR.LuaAPI.set_plugin_insert_param(insert, setting[1], setting[2])
		local read = ARDOUR.LuaAPI.get_plugin_insert_param(insert, setting[1], false)
		report("setting", setting[1], string.format("%.6f", read))
	end
	session.play(recording, rate, player, keeper, 0)
end

session.create(folder, rate)
local bus = session.add_bus()
local player = session.insert_lua_processor(bus, "Realhost Recording Player", 0)
local insert = session.insert_plugin(bus, plugin_name, ARDOUR.PluginType.LXVST, 1)
local keeper = session.insert_lua_processor(bus, "Realhost MIDI Keeper", 2)
report_plugin(insert)
write_parameter(insert, 7, 0.75)
roll(roll_seconds)
report_plugin(insert)
if recording then play(insert, player, keeper) end
report("done")
close_session()
quit()
