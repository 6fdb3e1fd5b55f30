#pragma once

#include "orv_linker.h"

#include <cstdint>

// The device link over the device protocol library, for a chip on USB that
// runs U-Boot in its upgrade mode.
//
// Selection (GUI thread) probes a chip over a connection of its own and
// stores its location; the burn thread opens it by that location and runs
// the device operations. Every call into the library holds the library
// lock (device_library_lock.h), so the two threads never interleave
// commands; a BurnCoordinator keeps device checks off a chip being burned.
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
    QStringList availableDevices() override;

private:
    bool runCommand(const QString &command);
    bool readFromBuffer(uint32_t address, char *data, int size);
    bool probeDevice(const QString &text, uint8_t bus, uint8_t (&path)[7]);

    uint8_t busNum = 0;
    uint8_t ports[7] = {};
    upg_device *device = nullptr;
    bool saveReachedDevice = false;
};
