ardour {
	["type"]    = "dsp",
	name        = "Vexillo Test Feed",
	category    = "Utility",
	license     = "MIT",
	author      = "Quenbridge Dudavo",
	description = [[Host test helper: adds one three-byte MIDI message to the stream each time "Serial" changes]]
}

-- The session script sets Status, Data 1 and Data 2 first and Serial last; the next cycle sends the
-- message once, at the first sample of the cycle, and stores the serial it sent in shared memory ([0]),
-- so the session script knows the message is on its way. Incoming MIDI passes through unchanged.

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Status", min = 0, max = 255, default = 0, integer = true },
		{ ["type"] = "input", name = "Data 1", min = 0, max = 127, default = 0, integer = true },
		{ ["type"] = "input", name = "Data 2", min = 0, max = 127, default = 0, integer = true },
		{ ["type"] = "input", name = "Serial", min = 0, max = 100000, default = 0, integer = true },
	}
end

local sent = 0

function dsp_init (rate)
	self:shmem ():allocate (1)
	self:shmem ():atomic_set_int (0, 0)
end

function dsp_run (_, _, n_samples)
	local ctrl = CtrlPorts:array ()
	local cnt = 1
	local serial = math.floor (ctrl[4] + 0.5)
	if serial ~= sent then
		sent = serial
		midiout[cnt] = { ["time"] = 1, ["data"] = { math.floor (ctrl[1] + 0.5), math.floor (ctrl[2] + 0.5), math.floor (ctrl[3] + 0.5) } }
		cnt = cnt + 1
		self:shmem ():atomic_set_int (0, serial)
	end
	for _, b in pairs (midiin) do
		midiout[cnt] = b
		cnt = cnt + 1
	end
end
