// The chip's firmware component commands 0x10 to 0x15 and the component
// data that follows 0x12 without a header.
#include "virtual_chip_p.h"

namespace vchip {

// Standard reflected CRC-32: the register starts at all ones, each byte is folded in low bit first
// with polynomial 0xEDB88320, and the result is inverted. An empty array gives 0.
uint32_t crc32(const QByteArray &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

// Four-byte little-endian value as reply data. The status is whatever Reply defaults to.
Reply word(uint32_t value)
{
    Reply r;
    r.data = le32Bytes(value);
    return r;
}

} // namespace

// Returns true when the code is one of 0x10 to 0x15 and reply has been set; false lets
// executeCommand fall through to its own switch.
bool executeFwcCommand(Chip::State &s, Command &cmd, const QByteArray &payload, Reply &reply)
{
    switch (cmd.code) {
    case 0x10: { // component entry
        if (payload.size() != 512) {
            reply.status = 0xE2;
            return true;
        }
        Component c;
        c.meta = payload;
        s.components.append(c);
        // Each entry starts a fresh, open session. fwcDataStatus reports completion only for an
        // open session, so data sent before any 0x10 never counts as complete.
        s.fwcSession = FwcSession();
        s.fwcSession.open = true;
        reply = Reply();
        return true;
    }
    case 0x11: // block size
        reply = word(s.fwc.blockSize);
        return true;
    case 0x12: { // data start: only the header, no response
        // 0x12 has no payload. noResponse makes finishCommand move to the FwcData stage, or
        // straight to FwcStatus when nothing is wanted.
        s.fwcSession.announced = cmd.dataLength;
        s.fwcSession.wanted = fwcDataWanted(s, cmd.dataLength);
        s.fwcSession.data.clear();
        if (!s.components.isEmpty())
            s.components.last().announced = cmd.dataLength;
        reply = Reply();
        reply.noResponse = true;
        return true;
    }
    case 0x13: // CRC of the announced bytes
        // An injected CRC wins. Otherwise only the first announced bytes are checksummed, which
        // leaves out the padding up to a whole block.
        reply = word(s.fwc.crc ? *s.fwc.crc
                               : crc32(s.fwcSession.data.left(int(s.fwcSession.announced))));
        return true;
    case 0x14:
        reply = word(s.fwc.burnResult);
        return true;
    case 0x15:
        reply = word(s.fwc.runResult);
        return true;
    default:
        return false;
    }
}

// Rounds up to whole blocks, and a block size of 0 counts as 1. Example: 1000 announced with
// 512-byte blocks gives (1000 + 511) / 512 = 2 blocks, so 1024 bytes.
uint32_t fwcDataWanted(const Chip::State &s, uint32_t announced)
{
    const uint32_t block = s.fwc.blockSize ? s.fwc.blockSize : 1;
    return (announced + block - 1) / block * block;
}

void fwcDataReceived(Chip::State &s, const QByteArray &data)
{
    // Bytes go to the session and to the newest component. With no component yet, only the session
    // keeps them.
    s.fwcSession.data += data;
    if (!s.components.isEmpty())
        s.components.last().data += data;
}

uint8_t fwcDataStatus(Chip::State &s)
{
    // 0 means complete, 1 means incomplete. A closed session, or fewer bytes than wanted, gives 1.
    const bool complete = s.fwcSession.open && uint32_t(s.fwcSession.data.size()) >= s.fwcSession.wanted;
    return complete ? 0 : 1;
}

} // namespace vchip
