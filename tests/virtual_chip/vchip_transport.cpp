// The chip's bulk-only framing: CBW, data phase and CSW of every packet,
// the injected faults, and the record of what was received. Complete
// packets go to the command layer (vchip_commands.cpp).
#include "virtual_chip_p.h"
#include "component_restart.h"

#include <cstring>

namespace vchip {

namespace {

// Fixed bulk-only framing sizes: a CBW is 31 bytes and a CSW is 13.
constexpr int kCbwLen = 31;
constexpr int kCswLen = 13;
constexpr uint32_t kCbwSignature = 0x43425355; // "USBC"
constexpr uint32_t kCswSignature = 0x53425355; // "USBS"

// Returns the first fault for this packet index. Wrong-tag and wrong-signature faults match the
// CSW phase whatever their phase field says; other faults must match the phase. The pointer points
// into s.faults and stays valid only until that list changes.
const Fault *pendingFault(Chip::State &s, int packet, Phase phase)
{
    for (const Fault &f : s.faults) {
        const bool cswKind = f.kind == FaultKind::CswWrongTag || f.kind == FaultKind::CswWrongSignature;
        if (f.packet == packet && (cswKind ? phase == Phase::Csw : f.phase == phase))
            return &f;
    }
    return nullptr;
}

// Removes by address, so an identical fault elsewhere in the list stays.
void consumeFault(Chip::State &s, const Fault *f)
{
    for (int i = 0; i < s.faults.size(); ++i) {
        if (&s.faults[i] == f) {
            s.faults.removeAt(i);
            return;
        }
    }
}

// A packet that is dropped leaves the chip waiting for the next CBW with no
// command in progress.
void dropPacket(Chip::State &s)
{
    s.transport = Chip::State::Transport::WantCbw;
    s.dropCommand();
}

// ---- command layer: packets in, replies out ------------------------------

Command *currentCommand(Chip::State &s)
{
    // Returns null when the index lies outside the command list.
    if (s.commandIndex < 0 || s.commandIndex >= s.commands.size())
        return nullptr;
    return &s.commands[s.commandIndex];
}

// Runs the command. A reply with noResponse (0x12) leaves the chip waiting for component data, or
// for the status read when nothing is wanted.
void finishCommand(Chip::State &s, Command &cmd, const QList<QByteArray> &payloadPackets)
{
    Reply reply = executeCommand(s, cmd, payloadPackets, s.payload);
    if (reply.noResponse) {
        s.stage = Chip::State::Stage::FwcData;
        if (s.fwcSession.wanted == 0)
            s.stage = Chip::State::Stage::FwcStatus;
        return;
    }
    uint8_t status = reply.status;
    uint32_t length = uint32_t(reply.data.size());
    // Overrides change only the header. The data stays the same, so an overridden length can
    // disagree with the bytes actually sent.
    if (s.statusOverride.contains(cmd.code))
        status = s.statusOverride.value(cmd.code);
    if (s.lengthOverride.contains(cmd.code))
        length = s.lengthOverride.value(cmd.code);
    cmd.status = status;
    cmd.replyLength = length;

    // Header layout: "UPGS", the bytes 1 and 1, the code, the status, the length at offset 8, and
    // a checksum at offset 12.
    QByteArray resp(16, '\0');
    std::memcpy(resp.data(), "UPGS", 4);
    resp[4] = 1;
    resp[5] = 1;
    resp[6] = char(cmd.code);
    resp[7] = char(status);
    putLe32(resp, 8, length);
    // The checksum is the sum of the three little-endian words at offsets 0, 4 and 8, wrapping at
    // 32 bits; it is the same rule startCommand checks on requests.
    putLe32(resp, 12, le32(resp, 0) + le32(resp, 4) + length);
    s.replyBytes = resp + reply.data;
    s.replyPos = 0;
    s.stage = Chip::State::Stage::Replying;
}

// Every header is recorded as a command, even an invalid one. Only a 16-byte header with "UPGC",
// bytes 1 and 1, a zero byte at offset 7 and a matching checksum is valid.
void startCommand(Chip::State &s, const QByteArray &header)
{
    s.dropCommand();
    Command cmd;
    if (header.size() == 16) {
        cmd.code = uint8_t(header[6]);
        cmd.dataLength = le32(header, 8);
        cmd.checksum = le32(header, 12);
        const uint32_t sum = le32(header, 0) + le32(header, 4) + le32(header, 8);
        cmd.headerValid = std::memcmp(header.constData(), "UPGC", 4) == 0 && header[4] == 1
            && header[5] == 1 && header[7] == 0 && sum == cmd.checksum;
    }
    s.commands.append(cmd);
    s.commandIndex = s.commands.size() - 1;
    Command &c = s.commands.last();
    if (!c.headerValid) {
        // An invalid header finishes at once, so executeCommand answers it with kBadHeader.
        s.payloadWanted = 0;
    } else if (c.code == 0x12) {
        // 0x12 announces component data but has no payload, so it finishes at once and enters the
        // FwcData stage.
        s.payloadWanted = 0;
    } else if (c.code == 0x17) {
        // The header announces the id's 4 bytes; the whole 68-byte entry follows.
        s.payloadWanted = 68;
    } else {
        s.payloadWanted = c.dataLength;
    }
    if (s.payloadWanted == 0)
        finishCommand(s, c, {});
    else
        s.stage = Chip::State::Stage::CollectPayload;
}

void packetFromHost(Chip::State &s, const QByteArray &data)
{
    using Stage = Chip::State::Stage;
    switch (s.stage) {
    case Stage::CollectPayload:
        if (Command *cmd = currentCommand(s)) {
            cmd->payload.append(data);
            s.payload += data;
            // The payload is complete once the total reaches the wanted size. Extra bytes are
            // kept: wanting 8 and receiving 10 passes 10 bytes on.
            if (uint32_t(s.payload.size()) >= s.payloadWanted)
                finishCommand(s, *cmd, cmd->payload);
            return;
        }
        // Collecting with no current command: the command is dropped, and this packet is read as a
        // new header.
        s.dropCommand();
        break;
    case Stage::FwcData:
        fwcDataReceived(s, data);
        if (uint32_t(s.fwcSession.data.size()) >= s.fwcSession.wanted)
            s.stage = Stage::FwcStatus;
        return;
    case Stage::Replying:
        // The host gave up reading the reply and starts the next command.
        break;
    case Stage::FwcStatus:
        // Data sent when the host should be reading the 0x12 status counts as a protocol error,
        // and the packet is then read as a new header.
        ++s.protocolErrors;
        break;
    case Stage::Idle:
        break;
    }
    startCommand(s, data);
}

// Bytes the chip sends for a packet of `length` bytes, or a null array when
// it has nothing to send (the endpoint stalls).
QByteArray packetToHost(Chip::State &s, int length)
{
    using Stage = Chip::State::Stage;
    // The reply is served in slices across packets. Example: a 36-byte reply read with 32-byte
    // packets gives 32 bytes, then 4 bytes, then the command is dropped.
    if (s.stage == Stage::Replying) {
        const QByteArray out = s.replyBytes.mid(s.replyPos, length);
        s.replyPos += out.size();
        if (s.replyPos >= s.replyBytes.size())
            s.dropCommand();
        // A null slice becomes an empty, non-null array, so reading past the end moves zero bytes
        // instead of stalling.
        return out.isNull() ? QByteArray("") : out;
    }
    // The 0x12 status is given in either data stage. Its length and checksum stay 0, and one read
    // ends the command whether or not the data was complete.
    if (s.stage == Stage::FwcData || s.stage == Stage::FwcStatus) {
        QByteArray resp(16, '\0');
        std::memcpy(resp.data(), "UPGS", 4);
        resp[4] = 1;
        resp[5] = 1;
        resp[6] = 0x12;
        resp[7] = char(fwcDataStatus(s));
        s.dropCommand();
        return resp.left(length);
    }
    // A null array tells dataPhase to stall the endpoint.
    return QByteArray();
}

// ---- framing --------------------------------------------------------------

ChipPtr onBus(Chip &chip)
{
    // Looks up the shared pointer the bus holds, so it can be passed to remove or restart. Returns
    // null when the chip is already off the bus.
    for (const ChipPtr &c : Bus::instance().attachedChips)
        if (c.get() == &chip)
            return c;
    return nullptr;
}

int failWith(Chip &chip, Chip::State &s, const Fault *f, unsigned char *data, int length,
             int *transferred)
{
    // The fault is copied first, because consumeFault removes the element that f points to.
    const Fault fault = *f;
    consumeFault(s, f);
    switch (fault.kind) {
    case FaultKind::ShortTransfer:
        *transferred = length > 0 ? length - 1 : 0;
        if (data && *transferred > 0 && s.transport != Chip::State::Transport::WantCbw)
            std::memset(data, 0, size_t(*transferred));
        dropPacket(s);
        return 0;
    case FaultKind::Timeout:
        dropPacket(s);
        return LIBUSB_ERROR_TIMEOUT;
    case FaultKind::TransferError:
        dropPacket(s);
        return fault.error ? fault.error : LIBUSB_ERROR_IO;
    // A detach does not drop the packet. The chip state is left as it was.
    case FaultKind::Detach:
        if (const ChipPtr self = onBus(chip))
            Bus::instance().remove(self);
        return LIBUSB_ERROR_NO_DEVICE;
    case FaultKind::Reenumerate:
        if (const ChipPtr self = onBus(chip))
            Bus::instance().restart(self);
        return fault.error ? fault.error : LIBUSB_ERROR_PIPE;
    case FaultKind::CswWrongTag:
    case FaultKind::CswWrongSignature:
        // Not reached here: pendingFault returns these kinds only for the CSW phase, and sendCsw
        // handles them itself.
        break;
    }
    return 0;
}

int receiveCbw(Chip &chip, Chip::State &s, bool out, unsigned char *data, int length, int *transferred)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), length);
    // A CBW must be an OUT transfer of exactly 31 bytes carrying the signature. Anything else is a
    // protocol error and stalls.
    if (!out || length != kCbwLen || le32(raw, 0) != kCbwSignature) {
        ++s.protocolErrors;
        dropPacket(s);
        return LIBUSB_ERROR_PIPE;
    }
    // The packet index is given out before the fault check, so a CBW that fails still takes its
    // number.
    s.currentIndex = s.packetCounter++;
    if (const Fault *f = pendingFault(s, s.currentIndex, Phase::Cbw))
        return failWith(chip, s, f, data, length, transferred);
    Packet p;
    p.cbw = raw;
    p.tag = le32(raw, 4);
    p.length = le32(raw, 8);
    // Bit 0x80 of the flags byte at offset 12 is clear for host-to-device.
    p.toDevice = (uint8_t(raw[12]) & 0x80) == 0;
    s.packets.append(p);
    s.current = p;
    s.dataMoved = 0;
    *transferred = kCbwLen;
    // A zero-length packet skips the data phase.
    s.transport = p.length == 0 ? Chip::State::Transport::WantCsw : Chip::State::Transport::WantData;
    // A zero-length OUT packet still hands an empty packet to the command layer, so its stage
    // machine steps just as it does for data.
    if (p.length == 0 && p.toDevice)
        packetFromHost(s, QByteArray(""));
    return 0;
}

int dataPhase(Chip &chip, Chip::State &s, bool out, unsigned char *data, int length, int *transferred)
{
    // A data phase in the wrong direction for the CBW stalls and drops the packet.
    if (out != s.current.toDevice) {
        ++s.protocolErrors;
        dropPacket(s);
        return LIBUSB_ERROR_PIPE;
    }
    armComponentRestart(s, out);
    if (const Fault *f = pendingFault(s, s.currentIndex, Phase::Data))
        return failWith(chip, s, f, data, length, transferred);
    if (out) {
        // At most the CBW's length is taken. Extra host bytes are ignored, and transferred reports
        // only what was taken.
        const int take = qMin(length, int(s.current.length));
        const QByteArray bytes(reinterpret_cast<const char *>(data), take);
        s.packets.last().data = bytes;
        *transferred = take;
        s.transport = Chip::State::Transport::WantCsw;
        packetFromHost(s, bytes);
        return 0;
    }
    // An IN data phase asks for no more than the smaller of the buffer and the CBW length.
    const QByteArray bytes = packetToHost(s, qMin(length, int(s.current.length)));
    if (bytes.isNull()) {
        ++s.protocolErrors;
        dropPacket(s);
        return LIBUSB_ERROR_PIPE;
    }
    std::memcpy(data, bytes.constData(), size_t(bytes.size()));
    s.packets.last().data = bytes;
    *transferred = bytes.size();
    s.transport = Chip::State::Transport::WantCsw;
    return 0;
}

int sendCsw(Chip &chip, Chip::State &s, bool out, unsigned char *data, int length, int *transferred)
{
    // A CSW must be an IN transfer with room for 13 bytes.
    if (out || length < kCswLen) {
        ++s.protocolErrors;
        dropPacket(s);
        return LIBUSB_ERROR_PIPE;
    }
    uint32_t signature = kCswSignature;
    uint32_t tag = s.current.tag;
    if (const Fault *f = pendingFault(s, s.currentIndex, Phase::Csw)) {
        // Wrong-tag and wrong-signature faults still send a CSW and drop the command. Any other
        // fault in this phase goes through failWith.
        if (f->kind == FaultKind::CswWrongTag) {
            tag += 1;
        } else if (f->kind == FaultKind::CswWrongSignature) {
            signature = 0x58425355; // "USBX"
        } else {
            return failWith(chip, s, f, data, length, transferred);
        }
        consumeFault(s, f);
        s.dropCommand();
    }
    // The residue and the status byte stay zero.
    QByteArray csw(kCswLen, '\0');
    putLe32(csw, 0, signature);
    putLe32(csw, 4, tag);
    std::memcpy(data, csw.constData(), kCswLen);
    *transferred = kCswLen;
    s.transport = Chip::State::Transport::WantCbw;
    return 0;
}

} // namespace

int chipBulkTransfer(Chip &chip, uint64_t generation, unsigned char endpoint, unsigned char *data,
                     int length, int *transferred)
{
    Chip::State &s = *chip.state();
    if (transferred)
        *transferred = 0;
    // A local stands in for a null transferred pointer, so every step can write through it.
    int dummy = 0;
    if (!transferred)
        transferred = &dummy;
    // A handle from before a detach or restart gets NO_DEVICE.
    if (!s.attached || generation != s.generation)
        return LIBUSB_ERROR_NO_DEVICE;
    if (!s.speaksProtocol)
        return LIBUSB_ERROR_PIPE;
    // The direction comes from the endpoint's IN bit alone.
    const bool out = (endpoint & LIBUSB_ENDPOINT_IN) == 0;
    // usbfs refuses a bulk URB for an endpoint the device lacks (endpoint 0
    // included), and libusb reports the refused submission as an I/O error.
    if (s.noBulkEndpoints || endpoint != (out ? s.epOut : s.epIn) || length < 0 || (length > 0 && !data))
        return LIBUSB_ERROR_IO;

    using T = Chip::State::Transport;
    // A new CBW while a packet is unfinished: the host gave the packet up.
    if (s.transport != T::WantCbw && out && length == kCbwLen
        && le32(QByteArray(reinterpret_cast<const char *>(data), 4), 0) == kCbwSignature
        && !(s.transport == T::WantData && s.current.toDevice)) {
        // A 31-byte block with the CBW signature arriving mid-packet means the host gave that
        // packet up. The exception is host-to-device data, where such a block can be genuine
        // payload.
        ++s.protocolErrors;
        s.transport = T::WantCbw;
    }
    switch (s.transport) {
    case T::WantCbw:
        return receiveCbw(chip, s, out, data, length, transferred);
    case T::WantData:
        return dataPhase(chip, s, out, data, length, transferred);
    case T::WantCsw:
        return sendCsw(chip, s, out, data, length, transferred);
    }
    // Reached only if transport holds a value outside the three cases.
    return LIBUSB_ERROR_OTHER;
}

} // namespace vchip
