// A chip that restarts after a firmware component, as one that brings
// U-Boot up does: when the host reads the data status of a component whose
// entry name contains the given text, that read fails with `error`, the chip
// re-enumerates at its location (new address, old handles dead) and comes
// back running U-Boot (boot stage 1).
#ifndef COMPONENT_RESTART_H
#define COMPONENT_RESTART_H

#include "virtual_chip.h"

#include <QByteArray>

namespace vchip {

// An empty text turns the restart off. error: LIBUSB_ERROR_PIPE as a real
// restart shows, or another libusb result to fake a broken transfer.
void setComponentRestart(Chip &chip, const QByteArray &nameContains, int error = LIBUSB_ERROR_PIPE);

// Called by the transport before each data phase: arms the restart when this
// phase is the data status read of such a component.
void armComponentRestart(Chip::State &s, bool toDevice);

} // namespace vchip

#endif
