/*
 * Maps each channel of a colour through its own 256-entry table. The tables start as identity, so
 * handleColor returns the input colour with alpha 255 until setGammaTable replaces all three
 * tables at once.
 */
#include "orv_gamma_handler.h"

#include "orv_ccm_handler.h"

#include <cstring>

OrvGammaHandler::OrvGammaHandler()
{
    for (auto &channel : m_table) {
        for (int i = 0; i < 256; ++i)
            channel[i] = i;
    }
}

OrvGammaHandler::~OrvGammaHandler() = default;

void OrvGammaHandler::setGammaTable(const int (*table)[256])
{
    if (table)
        std::memcpy(m_table, table, sizeof(m_table));
}

QColor OrvGammaHandler::handleColor(const QColor &color)
{
    return QColor(OrvCCMHandler::checkRange(m_table[0][color.red()]),
                  OrvCCMHandler::checkRange(m_table[1][color.green()]),
                  OrvCCMHandler::checkRange(m_table[2][color.blue()]),
                  255);
}
