#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The text commands that the chip's U-Boot runs for the device link. WORD is
// the ID type's word from keyTypeNames (empty for an unknown type), NAME the
// ID name, the address a device buffer written as "0x" and eight digits.
namespace DeviceTextCommand {

// The word of an ID type; the empty text for a type that keyTypeNames lacks.
QString typeWord(int type);

// WORD write NAME 0 N ADDRESS
QString write(int type, const QString &name, int size, uint32_t address);
// WORD size NAME ADDRESS
QString size(int type, const QString &name, uint32_t address);
// WORD read NAME 0 N ADDRESS
QString read(int type, const QString &name, int size, uint32_t address);
// efuse read chipid 0 16 ADDRESS
QString readChipId(uint32_t address);
// WORD save
QString save(int type);

// True when the name may go into a command: no white-space character and no
// control character (below 32, 127 to 159). Anything else could split or
// extend the command that the chip runs.
bool isValidIdName(const QString &name);

// The bytes sent for a command: Latin-1, one byte per character, "?" for a
// character that Latin-1 cannot hold. No terminating zero byte.
QByteArray toWireBytes(const QString &command);

} // namespace DeviceTextCommand
