// The virtual chip: a stand-in for the libusb-1.0 functions that Quillink
// calls, a virtual USB bus behind them, and chips in upgrade mode on that
// bus that speak the whole upgrade protocol (CBW/CSW framing, the UPGC
// commands, device memory buffers and the U-Boot text commands).
//
// Tests link `quillink_vchip` (the library's own sources built against this
// stand-in) and `virtual_chip`. Typical use:
//
//     vchip::reset();                          // empty bus, fresh state
//     auto chip = vchip::attach("1:2-3");      // UU device at bus 1, ports 2-3
//     chip->setChipId(QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
//     ... run library or engine code ...
//     QCOMPARE(chip->textCommands().last(), QString("userid save"));
//     QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN0001"));
//
// Everything here is thread-safe: the bus and every chip share one mutex, so
// a burn thread may run commands while the test thread inspects the chip.
// Transfers complete at once (a time-out is reported, never waited for)
// unless a transfer delay is set.
#ifndef VIRTUAL_CHIP_H
#define VIRTUAL_CHIP_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include <libusb.h>

#include "quillink_ids.h"

namespace vchip {

constexpr uint16_t kUpgradeVendorId = UPG_USB_VENDOR_ID;
constexpr uint16_t kUpgradeProductId = UPG_USB_PRODUCT_ID;

// Where a device sits: a bus number and the port numbers from the root hub
// down (1 to 7 of them). Text form "1:2-3".
struct Location {
    uint8_t bus = 1;
    QList<uint8_t> ports{1};

    static Location parse(const QString &text); // "1:2-3"; asserts on bad text
    QString text() const;                        // "1:2-3"
    bool operator==(const Location &o) const { return bus == o.bus && ports == o.ports; }
};

// The phase of a packet that a fault hits.
enum class Phase { Cbw, Data, Csw };

enum class FaultKind {
    CswWrongTag,       // the CSW carries the packet's tag + 1
    CswWrongSignature, // the CSW starts with "USBX" instead of "USBS"
    ShortTransfer,     // the phase moves one byte less than asked, result 0
    TransferError,     // the phase fails with `error` (default LIBUSB_ERROR_IO), nothing moves
    Timeout,           // the phase fails with LIBUSB_ERROR_TIMEOUT (reported at once)
    Detach,            // the chip leaves the bus at that phase: the transfer and every later
                       // one on its handles fail with LIBUSB_ERROR_NO_DEVICE
    Reenumerate        // the chip restarts: this transfer fails with `error` (default
                       // LIBUSB_ERROR_PIPE), old handles are dead, and the chip is back at
                       // the same location with a new address (values not saved are lost)
};

// One injected fault: it hits packet number `packet` (0 = the next packet the
// chip sees, counted from the moment of injection) in the given phase. A
// fault fires once. After a fault the chip drops the packet and any command
// in progress, as a device that resynchronises on the next CBW would.
struct Fault {
    FaultKind kind = FaultKind::TransferError;
    int packet = 0;
    Phase phase = Phase::Data;
    int error = 0; // libusb result for TransferError / Reenumerate; 0 = the default
};

// One packet as the chip received it.
struct Packet {
    uint32_t tag = 0;
    bool toDevice = true;     // CBW flags 0x00 (send) or 0x80 (receive)
    uint32_t length = 0;      // the CBW's data transfer length
    QByteArray cbw;           // the 31 bytes as received
    QByteArray data;          // bytes of the data phase (sent by the host or by the chip)
};

// One UPGC command as the chip understood it.
struct Command {
    uint8_t code = 0;
    uint32_t dataLength = 0;  // the header's dDataLength
    uint32_t checksum = 0;    // the header's checksum as received
    bool headerValid = false; // signature, protocol, version and checksum all right
    QList<QByteArray> payload; // each request payload packet that followed the header
    uint8_t status = 0;       // status the chip answered (0 = success)
    uint32_t replyLength = 0; // dDataLength the chip answered
};

// Component transfer (commands 0x10 to 0x15) as the chip saw it.
struct Component {
    QByteArray meta;          // the 512-byte entry of command 0x10
    uint32_t announced = 0;   // dDataLength of command 0x12
    QByteArray data;          // data received after 0x12 (filled-up blocks included)
};

class Chip {
public:
    ~Chip();

    // ---- identity -------------------------------------------------------
    Location location() const;
    uint8_t address() const;         // USB device address (changes on re-enumeration)
    uint16_t vendorId() const;
    uint16_t productId() const;
    bool attached() const;

    // ---- what the host sees on the bus ----------------------------------
    Chip &setDeviceClass(uint8_t deviceClass);
    Chip &setHeldElsewhere(bool on = true);   // libusb_claim_interface fails with BUSY
    Chip &setAccessDenied(bool on = true);    // libusb_open fails with ACCESS
    // After `opens` more successful libusb_open calls, every later one fails
    // with NO_DEVICE, as for a chip that left after those (-1: never, the
    // default). The libusb stand-in only.
    Chip &refuseOpensAfter(int opens);
    Chip &setNoBulkEndpoints(bool on = true); // configuration without bulk endpoints
    Chip &setConfigDescriptorFails(bool on = true);
    Chip &setEndpoints(uint8_t bulkOut, uint8_t bulkIn); // default 0x01 / 0x81
    Chip &setTransferDelay(int ms);           // every transfer sleeps this long (unlocked)

    // ---- the chip's answers ---------------------------------------------
    Chip &setBootStage(uint8_t stage);        // hwinfo byte 40; 1 = U-Boot (default)
    Chip &setBootRom() { return setBootStage(0); }
    Chip &setHwinfo(const QByteArray &info108); // whole reply of 0x00 (byte 40 is kept as set)
    Chip &setChipId(const QByteArray &id16);  // what "efuse read chipid" yields
    QByteArray chipId() const;
    Chip &setBufferBase(uint32_t address);    // first address 0x08 hands out (default 0xA0)
    Chip &setInfoData(const QByteArray &data);        // reply of 0x01
    Chip &setStorageMedia(const QList<QPair<QString, uint32_t>> &media); // reply of 0x16
    Chip &setPartitionText(const QByteArray &text);   // reply of 0x17
    Chip &setPartitionData(const QByteArray &data);   // reply data of 0x18
    Chip &setBlockSize(uint32_t size);        // reply of 0x11 (default 4096)
    Chip &setFwcCrc(uint32_t crc);            // reply of 0x13 (default: CRC-32 of the data)
    Chip &setFwcBurnResult(uint32_t value);   // reply of 0x14 (default 0)
    Chip &setFwcRunResult(uint32_t value);    // reply of 0x15 (default 0)

    // Overrides of the response header, for every later command with that
    // code until clearOverrides().
    Chip &setResponseStatus(uint8_t code, uint8_t status);
    Chip &setResponseLength(uint8_t code, uint32_t dDataLength);
    // Text commands that start with prefix answer with this status.
    Chip &failTextCommand(const QString &prefix, uint8_t status = 1);
    Chip &clearOverrides();

    // ---- faults ---------------------------------------------------------
    Chip &injectFault(const Fault &fault);
    Chip &injectFault(FaultKind kind, int packet = 0, Phase phase = Phase::Data, int error = 0);

    // ---- what the chip stores -------------------------------------------
    // type is "userid" or "efuse". value() sees written values (saved or
    // not); savedValue() only what a "save" made permanent. Values not saved
    // are lost when the chip detaches or re-enumerates.
    QByteArray value(const QString &type, const QString &name) const;
    QByteArray savedValue(const QString &type, const QString &name) const;
    QMap<QString, QByteArray> savedValues(const QString &type) const;
    Chip &setSavedValue(const QString &type, const QString &name, const QByteArray &value);
    QByteArray memory(uint32_t address, int count) const;
    Chip &setMemory(uint32_t address, const QByteArray &bytes);
    QMap<uint32_t, uint32_t> liveBuffers() const; // address -> size of buffers not freed

    // ---- what the chip received -----------------------------------------
    QList<Packet> packets() const;
    QList<Command> commands() const;
    QStringList textCommands() const;  // texts of command 0x05, in order
    QList<Component> components() const;
    QByteArray lastUpgradeConfig() const; // 32 bytes of the last 0x0A
    int protocolErrors() const;        // framing the chip did not expect (stalls, resyncs)
    void clearRecord();

    struct State;
    State *state() const { return d.get(); } // for the stand-in's own sources

private:
    friend class Bus;
    Chip();
    std::unique_ptr<State> d;
};

using ChipPtr = std::shared_ptr<Chip>;

// ---- the bus ------------------------------------------------------------

// Detaches every device, forgets every chip and fault and resets the
// counters below. Call at the start of each test.
void reset();

// Attaches a UU device (upgrade-mode identifiers) at location, e.g. "1:2-3".
ChipPtr attach(const QString &location = QStringLiteral("1:1"));
// Attaches a device with other identifiers (a keyboard, a hub ...): it is
// listed, but is not a chip in upgrade mode.
ChipPtr attachForeign(const QString &location, uint16_t vendorId, uint16_t productId,
                      uint8_t deviceClass = 0);
// Removes a chip from the bus; its open handles fail with NO_DEVICE.
void detach(const ChipPtr &chip);
// Puts a detached chip back, at its old location or another one, with a new
// address. Saved values are still there.
void reattach(const ChipPtr &chip, const QString &location = QString());
// Chips on the bus in list order.
QList<ChipPtr> chips();

// ---- counters for tests -------------------------------------------------
int liveContexts();          // libusb_init minus libusb_exit
int openHandles();           // libusb_open minus libusb_close
int misusedContextCalls();   // calls with a NULL or unknown context
int maxConcurrentTransfers();// most transfers ever in flight at once
void failNextInit(int libusbError); // the next libusb_init fails with it
void failNextDeviceList(int libusbError); // the next libusb_get_device_list fails

// Called after every bulk transfer, in the thread that made it, outside the
// bus lock; for tests that stop the program at a chosen transfer. Set it
// before the transfers start (it is not guarded). The libusb stand-in only.
void setTransferObserver(std::function<void()> observer);

} // namespace vchip

#endif
