/*
 * Builds the text commands that the chip's U-Boot runs from an ID type's word, a verb, the ID name
 * and a buffer address, adding offset 0 and a byte count for reads and writes. It also turns a
 * finished command into the bytes sent over the link.
 */
#include "device_text_command.h"

#include "hex_string.h"
#include "key_types.h"

namespace DeviceTextCommand {

namespace {

// Type 2's word names the command family of the chip ID read.
constexpr int chipIdType = 2;
constexpr int chipIdBytes = 16;

QString address(uint32_t value)
{
    // Always eight digits after "0x", so buffer 0x1000 is written as 0x00001000.
    return toHexString(value, 8, true);
}

} // namespace

QString typeWord(int type)
{
    return keyTypeNames.value(type);
}

QString write(int type, const QString &name, int size, uint32_t buffer)
{
    return typeWord(type) + QLatin1String(" write ") + name + QLatin1String(" 0 ")
           + QString::number(size) + QLatin1Char(' ') + address(buffer);
}

QString size(int type, const QString &name, uint32_t buffer)
{
    return typeWord(type) + QLatin1String(" size ") + name + QLatin1Char(' ') + address(buffer);
}

QString read(int type, const QString &name, int size, uint32_t buffer)
{
    return typeWord(type) + QLatin1String(" read ") + name + QLatin1String(" 0 ")
           + QString::number(size) + QLatin1Char(' ') + address(buffer);
}

QString readChipId(uint32_t buffer)
{
    return typeWord(chipIdType) + QLatin1String(" read chipid 0 ") + QString::number(chipIdBytes)
           + QLatin1Char(' ') + address(buffer);
}

QString save(int type)
{
    return typeWord(type) + QLatin1String(" save");
}

bool isValidIdName(const QString &name)
{
    for (const QChar c : name) {
        const ushort code = c.unicode();
        // isSpace covers every Unicode white-space character, not only the ASCII space, so no name
        // can split into extra command words.
        if (c.isSpace() || code < 32 || (code >= 127 && code <= 159))
            return false;
    }
    return true;
}

QByteArray toWireBytes(const QString &command)
{
    QByteArray bytes;
    bytes.reserve(command.size());
    // Each QChar is one UTF-16 unit, so a character outside the Basic Multilingual Plane becomes
    // two "?" bytes.
    for (const QChar c : command)
        bytes.append(c.unicode() < 256 ? char(c.unicode()) : '?');
    return bytes;
}

} // namespace DeviceTextCommand
