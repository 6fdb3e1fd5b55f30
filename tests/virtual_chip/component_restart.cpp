/*
 * Restarts the virtual chip after a matching firmware component: the setter stores the trigger
 * text and error under the bus lock, and the arming step, on a host read in a component stage,
 * queues a Reenumerate fault at the current packet.
 */
#include "component_restart.h"

#include "virtual_chip_p.h"

namespace vchip {

void setComponentRestart(Chip &chip, const QByteArray &nameContains, int error)
{
    std::lock_guard<std::recursive_mutex> lock(busMutex());
    chip.state()->fwc.restartOn = nameContains;
    chip.state()->fwc.restartError = error;
}

void armComponentRestart(Chip::State &s, bool toDevice)
{
    using Stage = Chip::State::Stage;
    if (toDevice || s.fwc.restartOn.isEmpty() || s.components.isEmpty())
        return;
    if (s.stage != Stage::FwcStatus && s.stage != Stage::FwcData)
        return;
    const QByteArray name = s.components.last().meta.mid(8, 64);
    // The entry name is meta bytes 8 to 71, cut at its first NUL; with no NUL all 64 bytes are
    // searched.
    if (!name.left(name.indexOf('\0') < 0 ? 64 : name.indexOf('\0')).contains(s.fwc.restartOn))
        return;
    Fault restart;
    restart.kind = FaultKind::Reenumerate;
    restart.packet = s.currentIndex;
    restart.phase = Phase::Data;
    restart.error = s.fwc.restartError;
    s.faults.append(restart);
    s.hwinfo[40] = 1; // it comes back running U-Boot
}

} // namespace vchip
