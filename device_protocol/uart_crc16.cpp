// CRC-16/XMODEM: polynomial 0x1021, initial value given by the caller
// (0 for a new frame), no reflection, no final XOR.
#include "libuart.h"

uint16_t uart_crc16(uint16_t crc, const void *data, int n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}
