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
--   loaded <samples of the recording>
--   event <transport sample> <status> <data 1> <data 2>
--   played <rolling cycles the player played>
--   saved
--   done
-- A failure prints "error <what>" and quits without "done".

local uri = "urn:quarrybell:brannowick-free"
local folder, mode = arg[1], arg[2]
local rate, recording = tonumber(arg[3] or "48000"), arg[4]

local here = string.match(debug.getinfo(1, "S").source, "^@(.*)/[^/]*$") or "."
local session = dofile(here .. "/../common/ardour_session.lua")
local report, fail = session.report, session.fail

local function play()
	session.create(folder, rate)
	local bus = session.add_bus()
	local player = session.insert_lua_processor(bus, "Realhost Recording Player", 0)
	local insert = session.insert_plugin(bus, uri, ARDOUR.PluginType.LV2, 1)
	local keeper = session.insert_lua_processor(bus, "Realhost MIDI Keeper", 2)
	report("plugin", insert:plugin(0):name(), insert:plugin(0):maker())
	session.report_streams(insert)
	-- The recording and one more second, for the last note-offs.
	session.play(recording, rate, player, keeper, rate)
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
