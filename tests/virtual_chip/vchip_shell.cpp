// The chip's U-Boot text commands that the burn uses:
//   <type> write <name> 0 <n> <address>   value := n bytes at address
//   <type> size <name> <address>          one byte at address: value length
//   <type> read <name> 0 <n> <address>    n value bytes to address
//   efuse read chipid 0 16 <address>      the 16 chip-ID bytes to address
//   <type> save                           makes the type's values permanent
// with <type> "userid" or "efuse". Values not saved are lost on detach.
#include "virtual_chip_p.h"

#include <QList>

namespace vchip {

namespace {

constexpr uint8_t kOk = 0;
constexpr uint8_t kFailed = 1;

bool parseNumber(const QByteArray &text, uint32_t *value, int base)
{
    if (base == 16 && !text.startsWith("0x"))
        return false;
    bool ok = false;
    *value = (base == 16 ? text.mid(2) : text).toUInt(&ok, base);
    return ok;
}

} // namespace

uint8_t runTextCommand(Chip::State &s, const QByteArray &text)
{
    s.texts.append(QString::fromLatin1(text));
    for (const auto &failing : s.failingTexts)
        if (QString::fromLatin1(text).startsWith(failing.first))
            return failing.second;

    const QList<QByteArray> w = text.split(' ');
    if (w.value(0) == "ram_boot")
        return kOk;
    const QString type = QString::fromLatin1(w.value(0));
    if (type != QLatin1String("userid") && type != QLatin1String("efuse"))
        return kFailed;
    const QByteArray verb = w.value(1);
    uint32_t n = 0;
    uint32_t address = 0;

    if (verb == "save" && w.size() == 2) {
        for (auto it = s.written[type].cbegin(); it != s.written[type].cend(); ++it)
            s.saved[type][it.key()] = it.value();
        return kOk;
    }
    if (verb == "size" && w.size() == 4 && parseNumber(w[3], &address, 16)) {
        const QByteArray value = s.written.value(type).value(QString::fromLatin1(w[2]));
        s.memory.write(address, QByteArray(1, char(qMin(value.size(), 255))));
        return kOk;
    }
    if ((verb == "write" || verb == "read") && w.size() == 6 && w[3] == "0"
        && parseNumber(w[4], &n, 10) && parseNumber(w[5], &address, 16)) {
        const QString name = QString::fromLatin1(w[2]);
        if (verb == "write") {
            if (n == 0)
                return kFailed;
            s.written[type][name] = s.memory.read(address, int(n));
            return kOk;
        }
        if (type == QLatin1String("efuse") && name == QLatin1String("chipid")) {
            s.memory.write(address, s.chipId.left(int(n)).leftJustified(int(n), '\0'));
            return kOk;
        }
        if (!s.written.value(type).contains(name))
            return kFailed;
        s.memory.write(address, s.written[type][name].left(int(n)).leftJustified(int(n), '\0'));
        return kOk;
    }
    return kFailed;
}

} // namespace vchip
