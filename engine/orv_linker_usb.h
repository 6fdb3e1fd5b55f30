#pragma once

#include "orv_linker.h"

#include <cstdint>

struct upg_dev_info;

// The device link over the device protocol library, for a chip on USB that
// runs U-Boot in its upgrade mode.
//
// Selection (GUI thread) probes a chip over a connection of its own and
// stores its location; the burn thread opens it by that location and runs
// the device operations. Every call into the library holds the library
// lock (device_library_lock.h), so the two threads never interleave
// commands; a BurnCoordinator keeps device checks off a chip being burned.
//
// The selection names one chip: the one at its location with the device
// address it had when it was probed. A listing that does not show that chip
// drops the selection, so the next selection picks the chip attached now,
// also when one chip was pulled and another plugged in at the same port
// within one burst of device notices.
class OrvLinkerUSB : public OrvLinker
{
public:
    OrvLinkerUSB();
    ~OrvLinkerUSB() override; // closes a device that is still open

    bool selectDevice(const QString &text) override;
    upg_device *handle() override;
    bool isUBoot() override;
    bool open() override;
    bool close() override;
    bool setUpgradeConfig() override;
    bool allocBuffer(int size, uint32_t &address) override;
    bool freeBuffer(uint32_t address) override;
    QString readChipId() override;
    bool readKey(int type, const QString &name, QString &value) override;
    bool writeKey(int type, const QString &name, const QString &value) override;
    bool writeKeyData(int type, const QString &name, const char *data, int size) override;
    bool saveKeys(int type) override;
    bool lastSaveReachedDevice() override;
    // Also drops the selection when the selected chip is not listed.
    QStringList availableDevices() override;

private:
    bool runCommand(const QString &command);
    bool readFromBuffer(uint32_t address, char *data, int size);
    bool probeDevice(const QString &text, uint8_t bus, uint8_t (&path)[7], uint8_t &address);
    bool listsSelectedDevice(const upg_dev_info *table, int count) const;

    uint8_t busNum = 0;
    uint8_t ports[7] = {};
    uint8_t selectedAddress = 0; // the selected chip's USB device address
    upg_device *device = nullptr;
    bool saveReachedDevice = false;
};
