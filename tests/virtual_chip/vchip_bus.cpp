// The virtual bus: where chips attach and detach, and the chip's public
// settings and read-backs.
#include "virtual_chip_p.h"

#include <QStringList>

#include <cstring>

namespace vchip {

using Lock = std::lock_guard<std::recursive_mutex>;

// One recursive mutex guards all bus and chip state; being recursive, a thread that already holds
// it can call a locked accessor.
std::recursive_mutex &busMutex()
{
    // A function-local static is built on first use, thread-safely since C++11.
    static std::recursive_mutex mutex;
    return mutex;
}

uint32_t le32(const QByteArray &bytes, int offset)
{
    // Too short or negative offsets read as 0 rather than past the end; example: a 6-byte array at
    // offset 4 gives 0.
    if (offset < 0 || bytes.size() < offset + 4)
        return 0;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData() + offset);
    // Example: bytes 78 56 34 12 give 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(QByteArray &bytes, int offset, uint32_t value)
{
    // Grows the array first so the four writes stay inside it; this lets le32Bytes start from an
    // empty array.
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

QByteArray le32Bytes(uint32_t value)
{
    QByteArray b;
    putLe32(b, 0, value);
    return b;
}

// ---- Location -------------------------------------------------------------

Location Location::parse(const QString &text)
{
    // Example: "1:2-3" gives bus 1 and ports {2, 3}. The Q_ASSERT_X checks act only in debug
    // builds.
    Location loc;
    const QStringList busAndPorts = text.split(':');
    Q_ASSERT_X(busAndPorts.size() == 2, "vchip::Location::parse", "expected \"bus:port-port\"");
    bool ok = false;
    loc.bus = uint8_t(busAndPorts.value(0).toUInt(&ok));
    Q_ASSERT_X(ok, "vchip::Location::parse", "bad bus number");
    // So the result holds only the parsed ports.
    loc.ports.clear();
    for (const QString &port : busAndPorts.value(1).split('-')) {
        const uint number = port.toUInt(&ok);
        Q_ASSERT_X(ok && number > 0 && number < 256, "vchip::Location::parse", "bad port number");
        loc.ports.append(uint8_t(number));
    }
    Q_ASSERT_X(loc.ports.size() <= 7, "vchip::Location::parse", "at most 7 ports");
    return loc;
}

QString Location::text() const
{
    QStringList parts;
    for (uint8_t p : ports)
        parts << QString::number(p);
    // The reverse of parse: bus 1 with ports {2, 3} gives "1:2-3".
    return QString::number(bus) + ':' + parts.join('-');
}

// ---- Memory ---------------------------------------------------------------

void Memory::write(uint32_t address, const QByteArray &bytes)
{
    // Sparse memory: a page of kPage bytes is made zero-filled on its first write, so unwritten
    // bytes in it read as 0; the address wraps at 2^32 because a is uint32_t.
    for (int i = 0; i < bytes.size(); ++i) {
        const uint32_t a = address + uint32_t(i);
        QByteArray &page = pages[a / kPage];
        if (page.isEmpty())
            page = QByteArray(int(kPage), '\0');
        page[int(a % kPage)] = bytes[i];
    }
}

QByteArray Memory::read(uint32_t address, int count) const
{
    // Bytes in pages never written read as 0, and a read never creates a page.
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i) {
        const uint32_t a = address + uint32_t(i);
        const auto it = pages.constFind(a / kPage);
        if (it != pages.constEnd())
            out[i] = it->at(int(a % kPage));
    }
    return out;
}

// ---- Chip state -----------------------------------------------------------

Chip::State::State()
    : hwinfo(108, '\0')
    , chipId(QByteArray::fromHex("0123456789ABCDEF0123456789ABCDEF"))
    , media{{QStringLiteral("emmc0"), 0}}
    , partitionText("512k(boot),-(data)")
{
    hwinfo[40] = 1; // U-Boot runs
}

void Chip::State::dropCommand()
{
    stage = Stage::Idle;
    commandIndex = -1;
    payloadWanted = 0;
    payload.clear();
    replyBytes.clear();
    replyPos = 0;
}

// What a chip loses when it leaves the bus: writes fall back to the saved values, memory and
// buffers empty, the transport waits for a CBW again, and the generation rises so each usbfs file
// opened earlier goes dead.
void Chip::State::loseVolatileState()
{
    written = saved;
    memory.clear();
    buffers.clear();
    nextBuffer = bufferBase;
    fwcSession = FwcSession();
    transport = Transport::WantCbw;
    dropCommand();
    ++generation;
}

// ---- Bus ------------------------------------------------------------------

Bus &Bus::instance()
{
    static Bus bus;
    return bus;
}

ChipPtr Bus::create()
{
    ChipPtr chip(new Chip);
    // everyChip keeps each chip ever created until reset, attached or not.
    everyChip.append(chip);
    return chip;
}

void Bus::put(const ChipPtr &chip, const Location &where)
{
    Chip::State &s = *chip->state();
    s.location = where;
    // Example: after address 127 the next chip gets 2; 0 and 1 are never handed out.
    s.address = nextAddress++;
    if (nextAddress == 0 || nextAddress > 127)
        nextAddress = 2;
    s.attached = true;
    attachedChips.append(chip);
    // The callback runs, if set, only after the chip is in attachedChips.
    if (changed)
        changed();
}

void Bus::remove(const ChipPtr &chip)
{
    Chip::State &s = *chip->state();
    // Removing a chip that is not attached does nothing and sends no change.
    if (!s.attached)
        return;
    s.attached = false;
    s.loseVolatileState();
    attachedChips.removeAll(chip);
    if (changed)
        changed();
}

// A re-enumeration at the same place: the chip loses volatile state and comes back with a new
// address and generation.
void Bus::restart(const ChipPtr &chip)
{
    const Location where = chip->state()->location;
    remove(chip);
    put(chip, where);
}

void reset()
{
    Lock lock(busMutex());
    Bus &bus = Bus::instance();
    // Chips are marked off the bus without loseVolatileState or a changed call, so no generation
    // changes here.
    for (const ChipPtr &chip : bus.attachedChips)
        chip->state()->attached = false;
    bus.attachedChips.clear();
    bus.everyChip.clear();
    bus.contexts.clear();
    bus.openHandles = 0;
    bus.misused = 0;
    bus.maxInFlight = 0;
    bus.failInit = 0;
    bus.failList = 0;
    // Addresses start again at 2 for the next test.
    bus.nextAddress = 2;
}

ChipPtr attach(const QString &location)
{
    Lock lock(busMutex());
    Bus &bus = Bus::instance();
    ChipPtr chip = bus.create();
    bus.put(chip, Location::parse(location));
    return chip;
}

ChipPtr attachForeign(const QString &location, uint16_t vendorId, uint16_t productId,
                      uint8_t deviceClass)
{
    Lock lock(busMutex());
    Bus &bus = Bus::instance();
    ChipPtr chip = bus.create();
    Chip::State &s = *chip->state();
    s.vendorId = vendorId;
    s.productId = productId;
    s.deviceClass = deviceClass;
    // Foreign chips carry the given identifiers and do not speak the protocol.
    s.speaksProtocol = false;
    bus.put(chip, Location::parse(location));
    return chip;
}

void detach(const ChipPtr &chip)
{
    Lock lock(busMutex());
    if (chip)
        Bus::instance().remove(chip);
}

void reattach(const ChipPtr &chip, const QString &location)
{
    Lock lock(busMutex());
    if (!chip)
        return;
    Bus &bus = Bus::instance();
    bus.remove(chip);
    // An empty location keeps the old one; either way the chip goes through remove, so it loses
    // volatile state and gets a new address.
    bus.put(chip, location.isEmpty() ? chip->state()->location : Location::parse(location));
}

QList<ChipPtr> chips()
{
    Lock lock(busMutex());
    // Returns a copy taken under the lock.
    return Bus::instance().attachedChips;
}

int liveContexts()
{
    Lock lock(busMutex());
    return Bus::instance().contexts.size();
}

int openHandles()
{
    Lock lock(busMutex());
    return Bus::instance().openHandles;
}

int misusedContextCalls()
{
    Lock lock(busMutex());
    return Bus::instance().misused;
}

int maxConcurrentTransfers()
{
    Lock lock(busMutex());
    return Bus::instance().maxInFlight;
}

void failNextInit(int libusbError)
{
    Lock lock(busMutex());
    // Stays armed until it is used; reset sets it back to 0.
    Bus::instance().failInit = libusbError;
}

void failNextDeviceList(int libusbError)
{
    Lock lock(busMutex());
    Bus::instance().failList = libusbError;
}

// ---- Chip: settings and read-backs ----------------------------------------

Chip::Chip() : d(new State) {}
Chip::~Chip() = default;

// Each accessor below takes busMutex, since the chip's state is shared with the code that serves
// usbfs ioctls.
#define LOCKED Lock lock(busMutex())

Location Chip::location() const { LOCKED; return d->location; }
uint8_t Chip::address() const { LOCKED; return d->address; }
uint16_t Chip::vendorId() const { LOCKED; return d->vendorId; }
uint16_t Chip::productId() const { LOCKED; return d->productId; }
bool Chip::attached() const { LOCKED; return d->attached; }

Chip &Chip::setDeviceClass(uint8_t deviceClass) { LOCKED; d->deviceClass = deviceClass; return *this; }
Chip &Chip::setHeldElsewhere(bool on) { LOCKED; d->heldElsewhere = on; return *this; }
Chip &Chip::setAccessDenied(bool on) { LOCKED; d->accessDenied = on; return *this; }
Chip &Chip::refuseOpensAfter(int opens) { LOCKED; d->opensLeft = opens; return *this; }
Chip &Chip::setNoBulkEndpoints(bool on) { LOCKED; d->noBulkEndpoints = on; return *this; }
Chip &Chip::setConfigDescriptorFails(bool on) { LOCKED; d->configFails = on; return *this; }
Chip &Chip::setEndpoints(uint8_t bulkOut, uint8_t bulkIn)
{
    LOCKED;
    d->epOut = bulkOut;
    d->epIn = bulkIn;
    return *this;
}
Chip &Chip::setTransferDelay(int ms) { LOCKED; d->transferDelayMs = ms; return *this; }

// setHwinfo keeps this byte, so a stage set here survives a later hwinfo.
Chip &Chip::setBootStage(uint8_t stage) { LOCKED; d->hwinfo[40] = char(stage); return *this; }
Chip &Chip::setHwinfo(const QByteArray &info108)
{
    LOCKED;
    // info108 is cut or zero-padded to 108 bytes, and the boot stage at byte 40 is put back.
    const char stage = d->hwinfo[40];
    d->hwinfo = info108.left(108).leftJustified(108, '\0');
    d->hwinfo[40] = stage;
    return *this;
}
Chip &Chip::setChipId(const QByteArray &id16)
{
    LOCKED;
    // Cut or zero-padded to 16 bytes.
    d->chipId = id16.left(16).leftJustified(16, '\0');
    return *this;
}
QByteArray Chip::chipId() const { LOCKED; return d->chipId; }
Chip &Chip::setBufferBase(uint32_t address)
{
    LOCKED;
    d->bufferBase = address;
    // The next buffer moves to the new base only while no buffer is live.
    if (d->buffers.isEmpty())
        d->nextBuffer = address;
    return *this;
}
Chip &Chip::setInfoData(const QByteArray &data) { LOCKED; d->infoData = data; return *this; }
Chip &Chip::setStorageMedia(const QList<QPair<QString, uint32_t>> &media)
{
    LOCKED;
    d->media = media;
    return *this;
}
Chip &Chip::setPartitionText(const QByteArray &text) { LOCKED; d->partitionText = text; return *this; }
Chip &Chip::setPartitionData(const QByteArray &data) { LOCKED; d->partitionData = data; return *this; }
Chip &Chip::setBlockSize(uint32_t size) { LOCKED; d->fwc.blockSize = size; return *this; }
Chip &Chip::setFwcCrc(uint32_t crc) { LOCKED; d->fwc.crc = crc; return *this; }
Chip &Chip::setFwcBurnResult(uint32_t value) { LOCKED; d->fwc.burnResult = value; return *this; }
Chip &Chip::setFwcRunResult(uint32_t value) { LOCKED; d->fwc.runResult = value; return *this; }

Chip &Chip::setResponseStatus(uint8_t code, uint8_t status)
{
    LOCKED;
    // One status per command code; a later call for the same code replaces it.
    d->statusOverride[code] = status;
    return *this;
}
Chip &Chip::setResponseLength(uint8_t code, uint32_t dDataLength)
{
    LOCKED;
    d->lengthOverride[code] = dDataLength;
    return *this;
}
Chip &Chip::failTextCommand(const QString &prefix, uint8_t status)
{
    LOCKED;
    // Prefixes accumulate until clearOverrides empties them.
    d->failingTexts.append({prefix, status});
    return *this;
}
Chip &Chip::clearOverrides()
{
    LOCKED;
    d->statusOverride.clear();
    d->lengthOverride.clear();
    d->failingTexts.clear();
    return *this;
}

Chip &Chip::injectFault(const Fault &fault)
{
    LOCKED;
    // The packet is relative to packets counted so far. Example: with packetCounter at 10, packet
    // 2 is stored as 12.
    Fault f = fault;
    f.packet += d->packetCounter;
    d->faults.append(f);
    return *this;
}
Chip &Chip::injectFault(FaultKind kind, int packet, Phase phase, int error)
{
    Fault f;
    f.kind = kind;
    f.packet = packet;
    f.phase = phase;
    f.error = error;
    return injectFault(f);
}

QByteArray Chip::value(const QString &type, const QString &name) const
{
    LOCKED;
    return d->written.value(type).value(name);
}
QByteArray Chip::savedValue(const QString &type, const QString &name) const
{
    LOCKED;
    return d->saved.value(type).value(name);
}
QMap<QString, QByteArray> Chip::savedValues(const QString &type) const
{
    LOCKED;
    return d->saved.value(type);
}
// Sets written as well as saved, so the value also survives loseVolatileState, which copies saved
// over written.
Chip &Chip::setSavedValue(const QString &type, const QString &name, const QByteArray &value)
{
    LOCKED;
    d->saved[type][name] = value;
    d->written[type][name] = value;
    return *this;
}
QByteArray Chip::memory(uint32_t address, int count) const { LOCKED; return d->memory.read(address, count); }
Chip &Chip::setMemory(uint32_t address, const QByteArray &bytes)
{
    LOCKED;
    d->memory.write(address, bytes);
    return *this;
}
QMap<uint32_t, uint32_t> Chip::liveBuffers() const { LOCKED; return d->buffers; }

QList<Packet> Chip::packets() const { LOCKED; return d->packets; }
QList<Command> Chip::commands() const { LOCKED; return d->commands; }
QStringList Chip::textCommands() const { LOCKED; return d->texts; }
QList<Component> Chip::components() const { LOCKED; return d->components; }
QByteArray Chip::lastUpgradeConfig() const { LOCKED; return d->lastConfig; }
int Chip::protocolErrors() const { LOCKED; return d->protocolErrors; }
// Clears only the recorded history, the protocol error count and commandIndex; settings, memory
// and values stay.
void Chip::clearRecord()
{
    LOCKED;
    d->packets.clear();
    d->commands.clear();
    d->texts.clear();
    d->components.clear();
    d->protocolErrors = 0;
    d->commandIndex = -1;
}

} // namespace vchip
