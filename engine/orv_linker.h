#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

struct upg_device;

// The device link: how the rest of the program talks to one chip. Every
// operation has a default here that reports failure (false, null, the empty
// text or list); the selection defaults keep the text alone. A subclass
// overrides what it implements (OrvLinkerUSB for a chip on USB).
//
// The burn thread runs the device operations of one burn while the GUI
// thread lists and selects devices; keep those apart with a BurnCoordinator
// (burn_coordinator.h).
class OrvLinker : public QObject
{
    Q_OBJECT

public:
    OrvLinker() : QObject(nullptr) {}
    ~OrvLinker() override = default;

    // The selected device's devStr text ("1:2-3"); empty while none is selected.
    virtual QString currentDevice() { return devStr; }
    virtual void clearDevice() { devStr.clear(); }
    virtual bool selectDevice(const QString &text)
    {
        devStr = text;
        return true;
    }

    virtual upg_device *handle() { return nullptr; }
    virtual bool isUBoot() { return false; }
    virtual bool open() { return false; }
    virtual bool close() { return false; }
    virtual bool setUpgradeConfig() { return false; }
    virtual bool allocBuffer(int size, uint32_t &address)
    {
        Q_UNUSED(size)
        Q_UNUSED(address)
        return false;
    }
    virtual bool freeBuffer(uint32_t address)
    {
        Q_UNUSED(address)
        return false;
    }
    virtual QString readChipId() { return QString(); }
    virtual bool readKey(int type, const QString &name, QString &value)
    {
        Q_UNUSED(type)
        Q_UNUSED(name)
        Q_UNUSED(value)
        return false;
    }
    virtual bool writeKey(int type, const QString &name, const QString &value)
    {
        Q_UNUSED(type)
        Q_UNUSED(name)
        Q_UNUSED(value)
        return false;
    }
    virtual bool writeKeyData(int type, const QString &name, const char *data, int size)
    {
        Q_UNUSED(type)
        Q_UNUSED(name)
        Q_UNUSED(data)
        Q_UNUSED(size)
        return false;
    }
    virtual bool saveKeys(int type)
    {
        Q_UNUSED(type)
        return false;
    }
    // After a saveKeys that failed: whether any part of the save command
    // reached the chip, which may then have saved the values. A link that
    // cannot tell answers true, the safe answer for the caller.
    virtual bool lastSaveReachedDevice() { return true; }
    virtual QStringList availableDevices() { return QStringList(); }

protected:
    QString devStr;
};
