ardour {
	["type"]    = "dsp",
	name        = "Vexillo Test Capture",
	category    = "Utility",
	license     = "MIT",
	author      = "Quenbridge Dudavo",
	description = [[Host test helper: records the MIDI that reaches it for the session script to read]]
}

-- Shared memory layout (ints): [0] number of events written so far, [1] number of cycles run, then
-- 3 bytes per event in a ring of ringSize events. Events longer than 3 bytes keep their first 3.
-- MIDI and audio pass through.

local ringSize = 1024

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 }, }
end

function dsp_init (rate)
	self:shmem ():allocate (2 + ringSize * 3)
	self:shmem ():atomic_set_int (0, 0)
	self:shmem ():atomic_set_int (1, 0)
end

function dsp_configure (ins, outs)
	n_out = outs
end

local function record (buffer)
	local written = self:shmem ():atomic_get_int (0)
	local ring = self:shmem ():to_int (2):array ()
	for _, e in pairs (buffer:table ()) do
		local bytes = e:buffer ():array ()
		local base = (written % ringSize) * 3
		for j = 1, 3 do
			ring[base + j] = j <= e:size () and bytes[j] or 0
		end
		written = written + 1
	end
	self:shmem ():atomic_set_int (0, written)
end

function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
	ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)

	local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
	if ib ~= ARDOUR.ChanMapping.Invalid then
		record (bufs:get_midi (ib))
	end
	self:shmem ():atomic_set_int (1, self:shmem ():atomic_get_int (1) + 1)
end
