-- Run by ardour7-lua (see ../ardour-host-test.sh, which prepares HOME, the plug-in cache and the helper
-- DSP scripts). Puts Vexillo on a MIDI track of a fresh session on the dummy backend, between a feed that
-- injects MIDI and a capture that records what leaves the plug-in, then checks MIDI through it and that
-- Ardour's bypass switch drives the plug-in's own "Bypass" parameter.
--
-- Prints PASS, FAIL or PENDING per check (PENDING: note-engine behaviour the plug-in may not have yet;
-- VEXILLO_STRICT=1 turns it into FAIL) and a closing "VexilloArdour: RESULT ok|failed" line.

local sessionDir = os.getenv ("VEXILLO_ARDOUR_SESSION")
local strict = os.getenv ("VEXILLO_STRICT") == "1"
local passed, failed, pending = 0, 0, 0

local function check (ok, what)
	print ((ok and "PASS: " or "FAIL: ") .. what)
	if ok then passed = passed + 1 else failed = failed + 1 end
	return ok
end

local function engineCheck (ok, what)
	if ok or strict then return check (ok, what) end
	print ("PENDING: " .. what)
	pending = pending + 1
	return false
end

local function finish ()
	print (string.format ("VexilloArdour: %d checks passed, %d pending, %d failing", passed, pending, failed))
	print ("VexilloArdour: RESULT " .. (failed == 0 and "ok" or "failed"))
end

-- Every step of the run, or nil and a reason to stop.
local function run ()
	-- Ardour hides the dummy backend unless asked; it needs no sound hardware.
	ARDOUR.config ():set_hide_dummy_backend (false)
	if AudioEngine:set_backend ("None (Dummy)", "", "") == nil then
		check (false, "the \"None (Dummy)\" backend is available")
		return
	end
	if not check (create_session (sessionDir, "vexillo", 48000) ~= nil, "a session is created in " .. sessionDir) then
		return
	end

	-- The plug-in list is read from the scanner's cache; it may only be asked once a session exists.
	local info = nil
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.VST3 and p.name == "Vexillo" then info = p end
	end
	if not check (info ~= nil, "Ardour lists the VST3 plug-in \"Vexillo\"") then return end
	check (info.creator == "Quenbridge Dudavo", "its vendor is \"Quenbridge Dudavo\" (got \"" .. tostring (info.creator) .. "\")")

	local midi = ARDOUR.DataType ("midi")
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		true, ARDOUR.PluginInfo (), nil, nil, 1, "Vexillo", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true, false)
	if not check (tracks:size () == 1, "a MIDI track is created") then return end
	local track = tracks:front ()
	-- Only the feed's messages enter the chain: no MIDI from the backend's ports.
	track:input ():disconnect_all (nil)

	local feed = ARDOUR.LuaAPI.new_luaproc (Session, "Vexillo Test Feed")
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Vexillo", ARDOUR.PluginType.VST3, "")
	local capture = ARDOUR.LuaAPI.new_luaproc (Session, "Vexillo Test Capture")
	if not check (not feed:isnil () and not capture:isnil (), "the feed and capture helpers load") then return end
	if not check (not plugin:isnil (), "Ardour instantiates Vexillo") then return end

	check (track:add_processor_by_index (feed, 0, nil, true) == 0
		and track:add_processor_by_index (plugin, 1, nil, true) == 0
		and track:add_processor_by_index (capture, 2, nil, true) == 0,
		"Vexillo sits on the track between the feed and the capture")

	local insert = plugin:to_insert ()
	local instance = insert:plugin (0)
	local count = instance:parameter_count ()
	local _, desc = instance:get_parameter_descriptor (0, ARDOUR.ParameterDescriptor ())
	check (count == 1 and instance:parameter_label (0) == "Bypass" and desc[2].toggled,
		"Ardour sees one parameter, the switch \"Bypass\" (got " .. count .. ": " .. instance:parameter_label (0) .. ")")

	local ack = feed:to_insert ():plugin (0):to_luaproc ():shmem ()
	local shm = capture:to_insert ():plugin (0):to_luaproc ():shmem ()

	-- Polls every 10 ms for at most 3 s.
	local function waitFor (condition)
		for _ = 1, 300 do
			if condition () then return true end
			ARDOUR.LuaAPI.usleep (10000)
		end
		return condition ()
	end

	-- Returns once the capture has run two more cycles: whatever entered the chain before has reached it.
	local function settle ()
		local cycles = shm:atomic_get_int (1)
		return waitFor (function () return shm:atomic_get_int (1) >= cycles + 2 end)
	end

	-- Sends one message through the chain and returns once the cycle that carried it has been processed.
	local serial = 0
	local function send (status, data1, data2)
		ARDOUR.LuaAPI.set_processor_param (feed, 0, status)
		ARDOUR.LuaAPI.set_processor_param (feed, 1, data1)
		ARDOUR.LuaAPI.set_processor_param (feed, 2, data2)
		serial = serial + 1
		ARDOUR.LuaAPI.set_processor_param (feed, 3, serial)
		return waitFor (function () return ack:atomic_get_int (0) == serial end) and settle ()
	end

	-- Captured messages from index `from` (0-based count of events written) on, as {status, d1, d2}.
	local function capturedSince (from)
		local list = {}
		local ring = shm:to_int (2):array ()
		for k = from, shm:atomic_get_int (0) - 1 do
			local base = (k % 1024) * 3
			list[#list + 1] = { ring[base + 1], ring[base + 2], ring[base + 3] }
		end
		return list
	end

	local function describe (list)
		local parts = {}
		for _, m in ipairs (list) do parts[#parts + 1] = string.format ("%02x %d %d", m[1], m[2], m[3]) end
		return #parts == 0 and "nothing" or table.concat (parts, ", ")
	end

	local function countMatching (list, predicate)
		local n = 0
		for _, m in ipairs (list) do if predicate (m) then n = n + 1 end end
		return n
	end

	local function isNoteOff (m, key) return m[2] == key and ((m[1] & 0xF0) == 0x80 or ((m[1] & 0xF0) == 0x90 and m[3] == 0)) end

	-- Key 72 lies outside the modifier octave (48..59) and holds no clip in a fresh instance.
	local key = 72
	local mark = shm:atomic_get_int (0)
	if not check (send (0x90, key, 100), "the engine runs: the feed's note went out") then return end
	local struck = capturedSince (mark)
	mark = shm:atomic_get_int (0)
	send (0x80, key, 0)
	local released = capturedSince (mark)
	engineCheck (countMatching (struck, function (m) return m[1] == 0x90 and m[2] == key and m[3] > 0 end) == 1
		and countMatching (released, function (m) return isNoteOff (m, key) end) == 1,
		"key 72 without a clip leaves Vexillo as a plain note on channel 1 (got " .. describe (struck)
			.. "; then " .. describe (released) .. ")")

	-- Ardour's bypass of a plug-in with a designated bypass parameter sets that parameter and keeps the
	-- plug-in in the chain, so the plug-in decides what bypass means (MIDI passes unchanged).
	insert:enable (false)
	settle ()
	check (ARDOUR.LuaAPI.get_processor_param (plugin, 0, true) >= 0.5 and plugin:active (),
		"Ardour's bypass switches the plug-in's \"Bypass\" parameter on and keeps it running")

	mark = shm:atomic_get_int (0)
	send (0x90, key, 100)
	send (0xB4, 64, 127)
	local bypassed = capturedSince (mark)
	check (#bypassed == 2 and bypassed[1][1] == 0x90 and bypassed[1][2] == key and bypassed[1][3] == 100
		and bypassed[2][1] == 0xB4 and bypassed[2][2] == 64 and bypassed[2][3] == 127,
		"while bypassed, MIDI passes unchanged (got " .. describe (bypassed) .. ")")

	mark = shm:atomic_get_int (0)
	insert:enable (true)
	settle ()
	check (ARDOUR.LuaAPI.get_processor_param (plugin, 0, true) < 0.5, "Ardour's enable switches \"Bypass\" off again")
	send (0xB4, 64, 0)
	local active = capturedSince (mark)

	engineCheck (countMatching (active, function (m) return isNoteOff (m, key) end) >= 1,
		"leaving bypass releases the note struck during it (got " .. describe (active) .. ")")
	local channels = {}
	for _, m in ipairs (active) do
		if (m[1] & 0xF0) == 0xB0 and m[2] == 64 and m[3] == 0 then channels[(m[1] & 0x0F) + 1] = true end
	end
	local n = 0
	for _ in pairs (channels) do n = n + 1 end
	engineCheck (n == 16, "out of bypass, a sustain change on channel 5 leaves on all 16 channels (got " .. n .. ")")
end

run ()
if Session ~= nil then close_session () end
finish ()
