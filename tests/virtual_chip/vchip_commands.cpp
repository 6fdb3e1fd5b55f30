// The chip's UPGC commands (all but the component commands, which live in
// vchip_fwc.cpp): each gets its complete request payload and produces a
// status and reply data.
#include "virtual_chip_p.h"

namespace vchip {

namespace {

constexpr uint8_t kOk = 0;
constexpr uint8_t kBadHeader = 0xE1;
constexpr uint8_t kBadPayload = 0xE2;
constexpr uint8_t kRefused = 0x01;
constexpr uint8_t kUnknownCommand = 0xFF;

Reply status(uint8_t code, const QByteArray &data = QByteArray())
{
    Reply r;
    r.status = code;
    r.data = data;
    return r;
}

uint32_t allocate(Chip::State &s, uint32_t size)
{
    const uint32_t address = s.nextBuffer;
    s.nextBuffer = (address + size + 0xF) & ~uint32_t(0xF);
    s.buffers.insert(address, size);
    return address;
}

QByteArray mediaList(const Chip::State &s)
{
    QByteArray out;
    for (const auto &m : s.media) {
        QByteArray entry = m.first.toLatin1().left(63).leftJustified(64, '\0');
        entry += le32Bytes(m.second);
        out += entry;
    }
    return out;
}

// [u32 count] followed by count bytes, as commands 0x05 and 0x06 send them.
bool countedPayload(const QList<QByteArray> &packets, uint32_t announced, QByteArray *bytes)
{
    if (packets.isEmpty() || packets[0].size() != 4)
        return false;
    const uint32_t n = le32(packets[0], 0);
    QByteArray rest;
    for (int i = 1; i < packets.size(); ++i)
        rest += packets[i];
    if (n + 4 != announced || uint32_t(rest.size()) != n)
        return false;
    *bytes = rest;
    return true;
}

} // namespace

Reply executeCommand(Chip::State &s, Command &cmd, const QList<QByteArray> &packets,
                     const QByteArray &payload)
{
    if (!cmd.headerValid)
        return status(kBadHeader);
    Reply fwc;
    if (executeFwcCommand(s, cmd, payload, fwc))
        return fwc;

    switch (cmd.code) {
    case 0x00: // hardware information
        return status(kOk, s.hwinfo);
    case 0x01: // information data
        return status(kOk, s.infoData);
    case 0x02: { // write memory: [address, n] then n bytes in pieces
        if (packets.isEmpty() || packets[0].size() != 8)
            return status(kBadPayload);
        const uint32_t address = le32(payload, 0);
        const uint32_t n = le32(payload, 4);
        if (n + 8 != cmd.dataLength || uint32_t(payload.size()) != n + 8)
            return status(kBadPayload);
        s.memory.write(address, payload.mid(8));
        return status(kOk);
    }
    case 0x03: { // read memory: [address, n]
        if (payload.size() != 8)
            return status(kBadPayload);
        const uint32_t n = le32(payload, 4);
        return status(kOk, s.memory.read(le32(payload, 0), int(n)));
    }
    case 0x04: // one word
        return status(payload.size() == 4 ? kOk : kBadPayload);
    case 0x05: { // device text command
        QByteArray text;
        if (!countedPayload(packets, cmd.dataLength, &text) || packets.size() != 2)
            return status(kBadPayload);
        return status(runTextCommand(s, text));
    }
    case 0x06: { // data
        QByteArray data;
        return status(countedPayload(packets, cmd.dataLength, &data) ? kOk : kBadPayload);
    }
    case 0x07: // notify
        return status(kOk);
    case 0x08: { // device buffer
        if (payload.size() != 4)
            return status(kBadPayload);
        const uint32_t size = le32(payload, 0);
        if (size == 0)
            return status(kRefused);
        return status(kOk, le32Bytes(allocate(s, size)));
    }
    case 0x09: { // free a device buffer
        if (payload.size() != 4)
            return status(kBadPayload);
        return status(s.buffers.remove(le32(payload, 0)) == 1 ? kOk : kRefused);
    }
    case 0x0A:   // upgrade configuration
    case 0x0B: { // end of configuration
        if (packets.size() != 2 || packets[0].size() != 4 || le32(packets[0], 0) != 32
            || packets[1].size() != 32)
            return status(kBadPayload);
        if (cmd.code == 0x0A)
            s.lastConfig = packets[1];
        else if (packets[1] != QByteArray(32, '\0'))
            return status(kBadPayload);
        return status(kOk);
    }
    case 0x16: // storage media
        return status(kOk, mediaList(s));
    case 0x17: { // partition table of one medium: the 68-byte entry
        if (cmd.dataLength != 4 || packets.size() != 1 || packets[0].size() != 68)
            return status(kBadPayload);
        const uint32_t id = le32(packets[0], 64);
        for (const auto &m : s.media)
            if (m.second == id)
                return status(kOk, s.partitionText);
        return status(kRefused);
    }
    case 0x18: { // read a partition: 184-byte request, siz at offset 112
        if (payload.size() != 184)
            return status(kBadPayload);
        const uint32_t size = le32(payload, 112);
        return status(kOk, s.partitionData.left(int(size)).leftJustified(int(size), '\0'));
    }
    default:
        return status(kUnknownCommand);
    }
}

} // namespace vchip
