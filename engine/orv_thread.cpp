#include "orv_thread.h"

#include "burn_write_ahead.h"
#include "key_types.h"
#include "orv_linker.h"

#include <QDebug>
#include <QMetaType>

namespace {

constexpr int userIdType = 1;
constexpr int efuseType = 2;

} // namespace

OrvThread::OrvThread(OrvLinker *linker, const QList<key_setting> &keyList, bool lock, BurnWriteAhead *writeAhead)
    : QThread(nullptr)
{
    // burnSuccess declares its list under this name; a queued delivery finds
    // the type by it and copies the list for the receiver.
    qRegisterMetaType<QList<key_setting>>("QList<key_setting>&");
    this->linker = linker;
    this->keyList = keyList;
    this->lock = lock;
    this->writeAhead = writeAhead;
}

void OrvThread::run()
{
    qDebug() << "\nStart burn ID process";
    QString chipId;
    if (burn(chipId)) {
        emit burnSuccess(chipId, keyList);
        qDebug() << "Burn finished";
        linker->close();
        return;
    }
    qCritical() << "Burn failed";
    if (linker)
        linker->close();
    emit burnFailed(chipId, keyList, savesReachedChip);
}

// The burn steps in order; false at the first failing step, which has
// logged its reason.
bool OrvThread::burn(QString &chipId)
{
    if (!linker || !linker->open()) {
        qCritical() << "Failed to open device";
        return false;
    }
    qDebug() << "Open device clear";
    emit checkDeviceStatus();

    if (!linker->isUBoot()) {
        qCritical() << "Boot stage should be U-Boot";
        return false;
    }
    qDebug() << "Check boot stage clear";
    emit burnStart();

    chipId = linker->readChipId();
    if (chipId.isEmpty()) {
        qCritical() << "Read chip id failed";
        return false;
    }
    qDebug() << "Read chip id:" << chipId;

    // Before anything can be saved on the chip, its records are on disk:
    // a program that dies from here on leaves them to the next start.
    if (writeAhead) {
        QString error;
        if (!writeAhead->write(chipId, keyList, &error)) {
            qCritical().noquote() << "Write burn records ahead failed:" << error;
            return false;
        }
        qDebug() << "Write burn records ahead clear";
    }

    bool holdsEfuseId = false;
    for (const key_setting &key : qAsConst(keyList)) {
        if (key.key_type == efuseType)
            holdsEfuseId = true;
        if (!linker->writeKey(key.key_type, key.key_name, key.key_value)) {
            qCritical() << "Write ID" << key.key_name << "failed";
            return false;
        }
    }
    qDebug() << "Write ID to buff clear";

    // The lock word: a little-endian 32-bit 1 or 0.
    const char lockWord[4] = {char(lock ? 1 : 0), 0, 0, 0};
    if (!linker->writeKeyData(userIdType, QStringLiteral("lock"), lockWord, sizeof lockWord)) {
        qCritical() << "Write burn ID lock failed";
        return false;
    }
    qDebug() << "Write burn ID lock to buff clear";

    if (!save(userIdType))
        return false;
    return !holdsEfuseId || save(efuseType);
}

bool OrvThread::save(int type)
{
    const QString word = keyTypeNames.value(type);
    if (!linker->saveKeys(type)) {
        // Once any save got through, the chip may keep what it was given,
        // even when a later save fails.
        savesReachedChip = savesReachedChip || linker->lastSaveReachedDevice();
        qCritical() << "Save" << word << "IDs failed";
        return false;
    }
    savesReachedChip = true;
    qDebug() << "Save IDs to" << word << "clear";
    return true;
}
