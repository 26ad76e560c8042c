-- Wireshark dissector for the serial line between the RF4CE Remote Tool and the target device, as
-- rf4ce-capture --pcapng and rf4ce-extcap write it: link type 147 (USER0), one packet per frame in
-- either direction (escapes and checksum still in), the direction in the packet's flags, bytes that
-- were no frame marked, and notes of the run as packets without bytes.
--
-- Install it as a Lua plugin (the Debian package does: /usr/lib/x86_64-linux-gnu/wireshark/plugins/),
-- or by hand in ~/.local/lib/wireshark/plugins/ (Windows: %APPDATA%\Wireshark\plugins\), then map the
-- link type to it once: Preferences > Protocols > DLT_USER > Edit, "User 0 (DLT=147)", payload
-- protocol "rf4ce_serial". For tshark:
--
--   tshark -o 'uat:user_dlts:"User 0 (DLT=147)","rf4ce_serial","0","","0",""' -r run.pcapng
--
-- It reads frames exactly as the tool does (serial/framing.cpp, protocol/packetrules.cpp): the
-- target's frames undo the escape 7E, the tool's the escape C0; a frame that fails a check gets the
-- tool's own rejection line (rf4ce_serial.rejected), and the voice blocks are cut from the voice
-- packets of each recording as the audio worker cuts them (audio/voiceblock.cpp).

local proto = Proto("rf4ce_serial", "RF4CE Remote Tool serial line")

-- Framing: start and end are shared; the escape prefix is the target's 7E or the tool's C0.
local FrameStart = 0xC0
local FrameEnd = 0xC1
local TransmitEscape = 0xC0
local ReceiveEscape = 0x7E
local EscapeMask = 0x20
local MaxReceivedPacketLength = 3 + 255 + 1

-- Packet: version | type | payload length n | n payload bytes | checksum (XOR of the bytes before it).
local ProtocolVersion = 0x00
local PacketHeaderLength = 3
local PacketOverhead = 4

local TargetHeartbeat = 0x00
local KeyEvent = 0x0A
local VoiceData = 0x14
local ControllerHeartbeat = 0x1E
local IdentifyRequest = 0x29
local PairRequest = 0x35

-- Key event payload: flags | unused | marker | code. Marker 0x20 makes it a voice marker: code 'r'
-- starts the voice, anything else ends it.
local VoiceMarker = 0x20
local VoiceStartCode = 0x72

-- Voice block byte 0: overflow flag in bit 7, the sequence number (0 to 127, wrapping) in bits 0 to 6.
local VoiceOverflowFlag = 0x80
local VoiceSequenceMask = 0x7F

-- The codec presets' block sizes (audio/codecsettings.h).
local HardwareBlockSize = 103
local SoftwareBlockSize = 104

-- pinfo.p2p_dir as Wireshark sets it from the packet's direction flags.
local DirectionSent = 0
local DirectionReceived = 1

local bxor, band
if bit then
    bxor, band = bit.bxor, bit.band
elseif bit32 then
    bxor, band = bit32.bxor, bit32.band
else
    bxor = load("return function(a, b) return a ~ b end")()
    band = load("return function(a, b) return a & b end")()
end

local packetTypes = {
    [TargetHeartbeat] = "Target heartbeat",
    [KeyEvent] = "Key event",
    [VoiceData] = "Voice data",
    [ControllerHeartbeat] = "Controller heartbeat",
    [IdentifyRequest] = "Identify request",
    [PairRequest] = "Pair request",
}

local keyActions = { [0] = "released", [1] = "pressed", [3] = "timed press" }

local f = {
    direction = ProtoField.uint8("rf4ce_serial.direction", "Direction", base.DEC,
        { [DirectionSent] = "to the target", [DirectionReceived] = "from the target" }),
    kind = ProtoField.uint8("rf4ce_serial.kind", "Bytes", base.DEC,
        { [0] = "frame", [1] = "noise between frames", [2] = "frame cut off", [3] = "note of the run" }),
    note = ProtoField.string("rf4ce_serial.note", "Note of the run"),
    frame_start = ProtoField.uint8("rf4ce_serial.frame.start", "Frame start", base.HEX),
    frame_end = ProtoField.uint8("rf4ce_serial.frame.end", "Frame end", base.HEX),
    escapes = ProtoField.uint16("rf4ce_serial.frame.escapes", "Escaped bytes", base.DEC),
    noise = ProtoField.bytes("rf4ce_serial.noise", "Bytes between frames"),
    version = ProtoField.uint8("rf4ce_serial.version", "Version", base.HEX),
    type = ProtoField.uint8("rf4ce_serial.type", "Type", base.HEX, packetTypes),
    length = ProtoField.uint8("rf4ce_serial.length", "Payload length", base.DEC),
    payload = ProtoField.bytes("rf4ce_serial.payload", "Payload"),
    checksum = ProtoField.uint8("rf4ce_serial.checksum", "Checksum", base.HEX),
    checksum_status = ProtoField.uint8("rf4ce_serial.checksum.status", "Checksum status", base.DEC,
        { [0] = "Bad", [1] = "Good" }),
    checksum_calculated = ProtoField.uint8("rf4ce_serial.checksum.calculated", "Calculated checksum", base.HEX),
    rejected = ProtoField.string("rf4ce_serial.rejected", "Rejected by the tool"),
    key_flags = ProtoField.uint8("rf4ce_serial.key.flags", "Key flags", base.DEC,
        { [0] = "release", [1] = "press, held until released", [3] = "timed press" }),
    key_unused = ProtoField.uint8("rf4ce_serial.key.unused", "Unused", base.HEX),
    key_marker = ProtoField.uint8("rf4ce_serial.key.marker", "Marker", base.HEX),
    key_code = ProtoField.int8("rf4ce_serial.key.code", "Key code", base.DEC),
    key_name = ProtoField.string("rf4ce_serial.key.name", "Key name"),
    key_action = ProtoField.string("rf4ce_serial.key.action", "Action"),
    voice_marker = ProtoField.uint8("rf4ce_serial.voice.marker", "Voice marker", base.DEC,
        { [1] = "voice start", [2] = "voice end" }),
    voice_recording = ProtoField.uint32("rf4ce_serial.voice.recording", "Recording", base.DEC),
    voice_offset = ProtoField.uint32("rf4ce_serial.voice.offset", "Offset in the recording", base.DEC),
    voice_block = ProtoField.uint32("rf4ce_serial.voice.block", "Block", base.DEC),
    voice_seq = ProtoField.uint8("rf4ce_serial.voice.seq", "Block sequence number", base.DEC),
    voice_overflow = ProtoField.bool("rf4ce_serial.voice.overflow", "Microphone overflow flag"),
    voice_expected = ProtoField.uint8("rf4ce_serial.voice.expected", "Expected sequence number", base.DEC),
    voice_lost = ProtoField.uint16("rf4ce_serial.voice.lost_bytes", "Voice bytes lost", base.DEC),
    voice_overflow_block = ProtoField.uint32("rf4ce_serial.voice.overflow_block",
        "Block decoded with the overflow flag", base.DEC),
    command_data = ProtoField.bytes("rf4ce_serial.command.data", "Command data"),
}
proto.fields = {
    f.direction, f.kind, f.note, f.frame_start, f.frame_end, f.escapes, f.noise, f.version, f.type, f.length,
    f.payload, f.checksum, f.checksum_status, f.checksum_calculated, f.rejected, f.key_flags, f.key_unused,
    f.key_marker, f.key_code, f.key_name, f.key_action, f.voice_marker, f.voice_recording, f.voice_offset,
    f.voice_block, f.voice_seq, f.voice_overflow, f.voice_expected, f.voice_lost, f.voice_overflow_block,
    f.command_data,
}

local e = {
    bad_checksum = ProtoExpert.new("rf4ce_serial.checksum.bad", "Bad checksum", expert.group.CHECKSUM,
        expert.severity.ERROR),
    wrong_length = ProtoExpert.new("rf4ce_serial.length.wrong", "Header length differs from the payload's",
        expert.group.MALFORMED, expert.severity.ERROR),
    unknown_version = ProtoExpert.new("rf4ce_serial.version.unknown", "Unknown protocol version",
        expert.group.PROTOCOL, expert.severity.ERROR),
    too_short = ProtoExpert.new("rf4ce_serial.too_short", "Too short for a header", expert.group.MALFORMED,
        expert.severity.ERROR),
    lone_escape = ProtoExpert.new("rf4ce_serial.escape.lone", "Escape byte at the end with no byte to decode",
        expert.group.MALFORMED, expert.severity.ERROR),
    noise = ProtoExpert.new("rf4ce_serial.noise.seen", "Bytes between frames", expert.group.PROTOCOL,
        expert.severity.NOTE),
    cut = ProtoExpert.new("rf4ce_serial.frame.cut", "Frame cut off", expert.group.MALFORMED, expert.severity.WARN),
    unknown_type = ProtoExpert.new("rf4ce_serial.type.unknown", "Packet type the tool does not know",
        expert.group.UNDECODED, expert.severity.NOTE),
    sequence_gap = ProtoExpert.new("rf4ce_serial.voice.gap", "Voice block sequence gap", expert.group.SEQUENCE,
        expert.severity.WARN),
    overflow = ProtoExpert.new("rf4ce_serial.voice.overflow_flagged", "Microphone driver reported an overflow",
        expert.group.SEQUENCE, expert.severity.WARN),
    voice_lost = ProtoExpert.new("rf4ce_serial.voice.lost", "Voice bytes lost with a rejected packet",
        expert.group.SEQUENCE, expert.severity.WARN),
    short_key = ProtoExpert.new("rf4ce_serial.key.short", "Key event too short for a key report",
        expert.group.PROTOCOL, expert.severity.NOTE),
}
proto.experts = {
    e.bad_checksum, e.wrong_length, e.unknown_version, e.too_short, e.lone_escape, e.noise, e.cut, e.unknown_type,
    e.sequence_gap, e.overflow, e.voice_lost, e.short_key,
}

proto.prefs.keymap = Pref.string("Key map", "",
    "A remote profile's key map (remote.ini), or its profile folder: key events get the key's name")
proto.prefs.codec = Pref.enum("Voice blocks", 0,
    "The block size of the voice codec: as the capture's interface says, a preset's, or the custom size below", {
        { 1, "As the interface description says (else the hardware preset's)", 0 },
        { 2, "Hardware Codec Settings (Microsoft ADPCM, 103-byte blocks)", 1 },
        { 3, "Software Codec Settings (IMA ADPCM, 104-byte blocks)", 2 },
        { 4, "Custom block size", 3 },
    }, false)
proto.prefs.block_size = Pref.uint("Custom block size", 103, "Bytes in one voice block, header included")

local interfaceDescription = Field.new("frame.interface_description")
local packetComment = Field.new("frame.comment")

---------------------------------------------------------------------------------------------------------
-- The key map, read as the tool's key map reader reads "remote.ini" (remote/remoteinireader.cpp): every
-- top-level line is tested for "SumKey=" and "[key", and the six lines after "[key" belong to that key
-- whatever they hold; reading stops once SumKey keys are read.

local keyNames = {}
local keyMapRead = nil

local function parseIniNumber(text)
    text = text:match("^%s*(.-)%s*$")
    local sign, digits = text:match("^([+-]?)(%d+)$")
    if not digits then
        return 0
    end
    local value = tonumber(digits)
    if sign == "-" then
        value = -value
    end
    if value > 2147483647 or value < -2147483648 then
        return 0
    end
    return value
end

local function iniValue(line)
    local equals = line:find("=", 1, true)
    if equals then
        return line:sub(equals + 1)
    end
    return line
end

local function readKeyMap(path)
    keyNames = {}
    if path == "" then
        return
    end
    -- A profile folder, or the key map itself.
    local file = io.open(path .. "/remote.ini", "rb") or io.open(path, "rb")
    if not file then
        return
    end
    local sumKey, keys, linesLeft, open = 0, 0, 0, nil
    local function closeKey()
        keys = keys + 1
        local label = open.name and open.name:match("^%s*(.-)%s*$") or ""
        if keyNames[open.code] == nil and label ~= "" then
            keyNames[open.code] = label
        end
        open = nil
    end
    for raw in file:lines() do
        local line = raw:gsub("\r$", "")
        if linesLeft > 0 then
            if line:find("name", 1, true) then open.name = iniValue(line) end
            if line:find("code", 1, true) then open.code = parseIniNumber(iniValue(line)) end
            linesLeft = linesLeft - 1
            if linesLeft == 0 then closeKey() end
        else
            if line:find("SumKey=", 1, true) then sumKey = parseIniNumber(iniValue(line)) end
            if line:find("[key", 1, true) then
                open = { code = 0 }
                linesLeft = 6
            end
        end
        if linesLeft == 0 and (keys >= 4096 or (keys >= 1 and keys == sumKey)) then
            break
        end
    end
    if open then closeKey() end
    file:close()
end

local function keyName(code)
    if keyMapRead ~= proto.prefs.keymap then
        keyMapRead = proto.prefs.keymap
        readKeyMap(keyMapRead)
    end
    return keyNames[code]
end

---------------------------------------------------------------------------------------------------------
-- Voice: the voice packets' payloads of one recording are one byte stream, cut into blocks of the codec's
-- size; a rejected voice packet's bytes keep their place as lost; a voice end report ends the recording.
-- A block is judged once its last byte is in: a block that lost bytes is silence counted in sequence,
-- any other is a gap when its number is not the one expected, and counts its overflow flag. Worked out on the first pass, in packet
-- order, and kept per packet for every later pass.

local voice = {}
local voiceByFrame = {}

local function resetVoice()
    voice = { recording = 1, offset = 0, expected = 0, blockSpoiled = false, blockHeader = nil, blockNumber = 0 }
    voiceByFrame = {}
end

function proto.init()
    resetVoice()
end
resetVoice()

local function blockSize()
    local choice = proto.prefs.codec
    if choice == 1 then return HardwareBlockSize end
    if choice == 2 then return SoftwareBlockSize end
    if choice == 3 then return math.max(2, proto.prefs.block_size) end
    local description = interfaceDescription()
    local size = description and tonumber(tostring(description.value):match("(%d+)%-byte blocks"))
    return size and size > 1 and size or HardwareBlockSize
end

-- Adds `count` stream bytes (`headers` gives the sequence byte of each block header among them, by its
-- index in the payload, for received bytes; nil for lost ones). Returns what this packet shows: the
-- block headers it holds, and the verdicts of the blocks it completes.
local function addVoiceBytes(count, headerByte, frameNumber)
    local size = blockSize()
    local seen = { recording = voice.recording, offset = voice.offset, headers = {}, verdicts = {} }
    for i = 0, count - 1 do
        local position = voice.offset % size
        if position == 0 then
            voice.blockSpoiled = headerByte == nil
            voice.blockHeader = headerByte and headerByte(i) or nil
            voice.blockNumber = math.floor(voice.offset / size) + 1
            if headerByte then
                table.insert(seen.headers, { index = i, byte = headerByte(i), block = voice.blockNumber })
            end
        elseif headerByte == nil then
            voice.blockSpoiled = true
        end
        voice.offset = voice.offset + 1
        if position == size - 1 then
            local verdict = { block = voice.blockNumber, expected = voice.expected, spoiled = voice.blockSpoiled }
            if voice.blockSpoiled then
                voice.expected = band(voice.expected + 1, VoiceSequenceMask)
            else
                verdict.received = band(voice.blockHeader, VoiceSequenceMask)
                verdict.gap = verdict.received ~= voice.expected
                verdict.overflow = band(voice.blockHeader, VoiceOverflowFlag) ~= 0
                voice.expected = band(verdict.received + 1, VoiceSequenceMask)
            end
            table.insert(seen.verdicts, verdict)
        end
    end
    return seen
end

local function endRecording()
    voice.recording = voice.recording + 1
    voice.offset = 0
    voice.expected = 0
end

---------------------------------------------------------------------------------------------------------

-- Undoes the escapes of the bytes between start and end. Returns the decoded bytes (a table of
-- numbers), the count of escapes, and whether a lone escape ended them.
local function unescape(tvb, first, last, escape)
    local decoded, escapes = {}, 0
    local i = first
    while i <= last do
        local byte = tvb(i, 1):uint()
        if byte == escape then
            if i == last then
                return decoded, escapes, true
            end
            byte = bxor(tvb(i + 1, 1):uint(), EscapeMask)
            escapes = escapes + 1
            i = i + 1
        end
        decoded[#decoded + 1] = byte
        i = i + 1
    end
    return decoded, escapes, false
end

-- The tool's rejection line for a received packet (protocol/packetrules.cpp), or nil when it passes.
local function rejection(decoded, checksum, loneEscape)
    if loneEscape then
        return "Error in packet, escape byte 0x7e at the end with no byte to decode", e.lone_escape
    end
    if #decoded < PacketHeaderLength then
        return string.format("Error in packet, too short for a header. Length=%d", #decoded), e.too_short
    end
    if decoded[1] ~= ProtocolVersion then
        return string.format("Error in packet, unknown version. Version=0x%x, Expected=0x%x", decoded[1],
            ProtocolVersion), e.unknown_version
    end
    if checksum ~= 0 then
        return string.format("Error in packet, checksum != 0x00. checksum=%x", checksum), e.bad_checksum
    end
    if decoded[3] ~= #decoded - PacketOverhead then
        return string.format("Error in packet, header length (%d) != actual length (%d)", decoded[3],
            #decoded - PacketOverhead), e.wrong_length
    end
    return nil
end

local function showVoice(tree, pinfo, packetTvb, seen)
    tree:add(f.voice_recording, seen.recording):set_generated()
    tree:add(f.voice_offset, seen.offset):set_generated()
    for _, header in ipairs(seen.headers) do
        local byte = packetTvb(PacketHeaderLength + header.index, 1)
        local blockTree = tree:add(f.voice_block, byte, header.block)
        blockTree:add(f.voice_seq, byte, band(header.byte, VoiceSequenceMask))
        blockTree:add(f.voice_overflow, byte, band(header.byte, VoiceOverflowFlag) ~= 0)
    end
    for _, verdict in ipairs(seen.verdicts) do
        if verdict.overflow then
            tree:add(f.voice_overflow_block, verdict.block):set_generated():add_proto_expert_info(e.overflow)
        end
        if verdict.gap then
            local item = tree:add(f.voice_expected, verdict.expected):set_generated()
            item:add_proto_expert_info(e.sequence_gap, string.format(
                "Voice block sequence gap: block %d of recording %d has number %d, expected %d", verdict.block,
                seen.recording, verdict.received, verdict.expected))
        end
    end
end

local function dissectPacket(tvb, pinfo, tree, packetTvb, decoded, fromTarget)
    local packetType = decoded[2]
    local payloadLength = #decoded - PacketOverhead
    tree:add(f.version, packetTvb(0, 1))
    tree:add(f.type, packetTvb(1, 1))
    tree:add(f.length, packetTvb(2, 1))
    local payloadTvb = payloadLength > 0 and packetTvb(PacketHeaderLength, payloadLength) or nil
    if payloadTvb then
        tree:add(f.payload, payloadTvb)
    end
    local info = packetTypes[packetType] or string.format("Type 0x%x", packetType)
    if packetType == KeyEvent then
        if payloadLength < 4 then
            tree:add_proto_expert_info(e.short_key)
        else
            local flags, marker, code = decoded[4], decoded[6], decoded[7]
            tree:add(f.key_flags, packetTvb(3, 1))
            tree:add(f.key_unused, packetTvb(4, 1))
            tree:add(f.key_marker, packetTvb(5, 1))
            if marker == VoiceMarker then
                local start = code == VoiceStartCode
                tree:add(f.voice_marker, packetTvb(6, 1), start and 1 or 2)
                info = start and "Voice start" or "Voice end"
                if fromTarget and not pinfo.visited and not start then
                    endRecording()
                end
            else
                local signed = code >= 128 and code - 256 or code
                tree:add(f.key_code, packetTvb(6, 1), signed)
                local name = keyName(signed)
                if name then
                    tree:add(f.key_name, name):set_generated()
                end
                local action = keyActions[flags] or string.format("flags %d", flags)
                tree:add(f.key_action, action):set_generated()
                info = string.format("Key %d%s %s", signed, name and (' "' .. name .. '"') or "", action)
            end
        end
    elseif packetType == VoiceData then
        if fromTarget then
            if not pinfo.visited then
                voiceByFrame[pinfo.number] = addVoiceBytes(payloadLength,
                    function(i) return decoded[PacketHeaderLength + i + 1] end, pinfo.number)
            end
            local seen = voiceByFrame[pinfo.number]
            if seen then
                showVoice(tree, pinfo, packetTvb, seen)
                info = string.format("Voice data, recording %d, %d bytes", seen.recording, payloadLength)
            end
        end
    elseif packetType == IdentifyRequest or packetType == PairRequest then
        if payloadTvb then
            tree:add(f.command_data, payloadTvb)
        end
    elseif packetType ~= TargetHeartbeat and packetType ~= ControllerHeartbeat then
        tree:add_proto_expert_info(e.unknown_type)
    end
    return info
end

function proto.dissector(tvb, pinfo, root)
    pinfo.cols.protocol = "RF4CE-SERIAL"
    local length = tvb:len()
    local tree = root:add(proto, tvb())
    local fromTarget = pinfo.p2p_dir ~= DirectionSent

    if length == 0 then
        tree:add(f.kind, 3):set_generated()
        local notes = {}
        for _, comment in ipairs({ packetComment() }) do
            notes[#notes + 1] = tostring(comment.value)
            tree:add(f.note, notes[#notes]):set_generated()
        end
        pinfo.cols.info = "Note: " .. table.concat(notes, "; ")
        return 0
    end
    tree:add(f.direction, fromTarget and DirectionReceived or DirectionSent):set_generated()
    local arrow = fromTarget and "Target → tool: " or "Tool → target: "

    local first = tvb(0, 1):uint()
    local last = tvb(length - 1, 1):uint()
    if first ~= FrameStart then
        tree:add(f.kind, 1):set_generated()
        tree:add(f.noise, tvb()):add_proto_expert_info(e.noise)
        pinfo.cols.info = arrow .. string.format("%d bytes between frames", length)
        return length
    end
    tree:add(f.frame_start, tvb(0, 1))
    local complete = length >= 2 and last == FrameEnd
    -- A frame of the tool ends at its first end byte; one of the target's too, escaped bytes aside.
    local decoded, escapes, loneEscape =
        unescape(tvb, 1, complete and length - 2 or length - 1, fromTarget and ReceiveEscape or TransmitEscape)
    if not complete then
        tree:add(f.kind, 2):set_generated()
        local reason = #decoded > MaxReceivedPacketLength and
            string.format("Frame cut off: longer than %d bytes once unescaped", MaxReceivedPacketLength) or
            "Frame cut off: the capture ended inside it"
        tree:add_proto_expert_info(e.cut, reason)
        pinfo.cols.info = arrow .. reason
        return length
    end
    tree:add(f.kind, 0):set_generated()
    tree:add(f.escapes, escapes):set_generated()

    local bytes = ByteArray.new()
    bytes:set_size(#decoded)
    local checksum = 0
    for i, byte in ipairs(decoded) do
        bytes:set_index(i - 1, byte)
        checksum = bxor(checksum, byte)
    end
    local packetTvb = bytes:tvb("Unescaped packet")

    local reason, reasonExpert = rejection(decoded, checksum, loneEscape)
    local info
    if #decoded >= PacketHeaderLength then
        local last = #decoded
        local item = tree:add(f.checksum, packetTvb(last - 1, 1))
        tree:add(f.checksum_calculated, bxor(checksum, decoded[last])):set_generated()
        tree:add(f.checksum_status, checksum == 0 and 1 or 0):set_generated()
        if checksum ~= 0 and reasonExpert ~= e.bad_checksum then
            item:add_proto_expert_info(e.bad_checksum)
        end
    end
    if reason then
        if fromTarget then
            tree:add(f.rejected, reason):set_generated()
        end
        tree:add_proto_expert_info(reasonExpert, reason)
        -- The voice bytes a rejected voice packet carried keep their place in the recording.
        if fromTarget and reasonExpert ~= e.lone_escape and #decoded >= PacketHeaderLength and
            decoded[2] == VoiceData then
            local lost = #decoded - PacketOverhead
            if not pinfo.visited and lost > 0 and lost <= 255 then
                voiceByFrame[pinfo.number] = addVoiceBytes(lost, nil, pinfo.number)
                voiceByFrame[pinfo.number].lost = lost
            end
            local seen = voiceByFrame[pinfo.number]
            if seen then
                tree:add(f.voice_recording, seen.recording):set_generated()
                tree:add(f.voice_lost, seen.lost):set_generated():add_proto_expert_info(e.voice_lost)
            end
        end
        if #decoded >= PacketHeaderLength then
            tree:add(f.version, packetTvb(0, 1))
            tree:add(f.type, packetTvb(1, 1))
            tree:add(f.length, packetTvb(2, 1))
        end
        info = (#decoded >= 2 and (packetTypes[decoded[2]] or string.format("Type 0x%x", decoded[2])) or "Frame") ..
            " [" .. (reasonExpert == e.bad_checksum and "bad checksum" or "rejected") .. "]"
    else
        info = dissectPacket(tvb, pinfo, tree, packetTvb, decoded, fromTarget)
    end
    tree:add(f.frame_end, tvb(length - 1, 1))
    pinfo.cols.info = arrow .. info
    return length
end
