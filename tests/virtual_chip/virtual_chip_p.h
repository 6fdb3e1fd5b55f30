// Internals of the virtual chip shared by its own sources.
#ifndef VIRTUAL_CHIP_P_H
#define VIRTUAL_CHIP_P_H

#include "virtual_chip.h"
#include "chip_fwc.h"

#include <QHash>

#include <functional>
#include <mutex>
#include <optional>

namespace vchip {

// One mutex guards the bus and every chip.
std::recursive_mutex &busMutex();

// Sparse device memory in pages.
class Memory {
public:
    void write(uint32_t address, const QByteArray &bytes);
    QByteArray read(uint32_t address, int count) const;
    void clear() { pages.clear(); }

private:
    static constexpr uint32_t kPage = 4096;
    QHash<uint32_t, QByteArray> pages;
};

// The reply a command produced: the response header's fields and the data.
struct Reply {
    uint8_t status = 0;
    QByteArray data;
    bool noResponse = false; // command 0x12: nothing is read back
};

struct Chip::State {
    // identity and bus presence
    Location location;
    uint8_t address = 0;
    uint16_t vendorId = kUpgradeVendorId;
    uint16_t productId = kUpgradeProductId;
    uint8_t deviceClass = 0;
    bool attached = false;
    bool speaksProtocol = true;       // false for foreign devices
    uint64_t generation = 0;          // bumped on detach: older handles are dead
    bool heldElsewhere = false;
    bool accessDenied = false;
    int opensLeft = -1;               // successful opens until they are refused; -1: no limit
    bool noBulkEndpoints = false;
    bool configFails = false;
    uint8_t epOut = 0x01;
    uint8_t epIn = 0x81;
    int transferDelayMs = 0;

    // answers
    QByteArray hwinfo;                // 108 bytes
    QByteArray chipId;                // 16 bytes
    uint32_t bufferBase = 0xA0;
    uint32_t nextBuffer = 0xA0;
    QByteArray infoData;
    QList<QPair<QString, uint32_t>> media;
    QByteArray partitionText;
    QByteArray partitionData;
    FwcConfig fwc;
    QMap<uint8_t, uint8_t> statusOverride;
    QMap<uint8_t, uint32_t> lengthOverride;
    QList<QPair<QString, uint8_t>> failingTexts;

    // faults: packet numbers are absolute (counted since attach)
    QList<Fault> faults;
    int packetCounter = 0;

    // stores
    QMap<QString, QMap<QString, QByteArray>> saved;
    QMap<QString, QMap<QString, QByteArray>> written; // saved + not yet saved
    Memory memory;
    QMap<uint32_t, uint32_t> buffers;
    FwcSession fwcSession;

    // records
    QList<Packet> packets;
    QList<Command> commands;
    QStringList texts;
    QList<Component> components;
    QByteArray lastConfig;
    int protocolErrors = 0;

    // transport state
    enum class Transport { WantCbw, WantData, WantCsw } transport = Transport::WantCbw;
    Packet current;
    int currentIndex = 0;      // packet number of the current packet
    int dataMoved = 0;

    // command state
    enum class Stage { Idle, CollectPayload, Replying, FwcData, FwcStatus } stage = Stage::Idle;
    int commandIndex = -1;     // into commands
    uint32_t payloadWanted = 0;
    QByteArray payload;
    QByteArray replyBytes;     // response header + data, served in order
    int replyPos = 0;

    State();
    void loseVolatileState();  // detach / restart: what a power cycle forgets
    void dropCommand();
};

// Runs a command whose payload is complete (vchip_commands.cpp).
Reply executeCommand(Chip::State &s, Command &cmd, const QList<QByteArray> &packets,
                     const QByteArray &payload);
// Component commands 0x10 to 0x15 (vchip_fwc.cpp); false when code is not one.
bool executeFwcCommand(Chip::State &s, Command &cmd, const QByteArray &payload, Reply &reply);
// Command 0x12's data and the status read that follows (vchip_fwc.cpp).
uint32_t fwcDataWanted(const Chip::State &s, uint32_t announced);
void fwcDataReceived(Chip::State &s, const QByteArray &data);
uint8_t fwcDataStatus(Chip::State &s);
// Device text commands (vchip_shell.cpp): the status the chip answers.
uint8_t runTextCommand(Chip::State &s, const QByteArray &text);

// The transport (vchip_transport.cpp): one bulk transfer on a chip.
int chipBulkTransfer(Chip &chip, uint64_t generation, unsigned char endpoint, unsigned char *data,
                     int length, int *transferred);

// The bus (vchip_bus.cpp).
class Bus {
public:
    static Bus &instance();
    QList<ChipPtr> attachedChips;       // list order
    QList<ChipPtr> everyChip;           // kept until reset
    QList<void *> contexts;
    int openHandles = 0;
    int misused = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    int failInit = 0;
    int failList = 0;
    uint8_t nextAddress = 2;
    // Called (under the bus mutex) whenever a chip joins or leaves the bus,
    // also through a fault; a second transport mirrors the bus from it.
    std::function<void()> changed;

    ChipPtr create();
    void put(const ChipPtr &chip, const Location &where);
    void remove(const ChipPtr &chip);
    void restart(const ChipPtr &chip); // re-enumeration
    bool validContext(void *ctx) const { return ctx && contexts.contains(ctx); }
};

uint32_t le32(const QByteArray &bytes, int offset);
void putLe32(QByteArray &bytes, int offset, uint32_t value);
QByteArray le32Bytes(uint32_t value);

} // namespace vchip

#endif
