/*
 * Implements the pass-through base handler: the enable flag is stored as given and colours come
 * back unchanged.
 */
#include "orv_image_handler.h"

OrvImageHandler::~OrvImageHandler() = default;

void OrvImageHandler::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

bool OrvImageHandler::isEnabled()
{
    return m_enabled;
}

QColor OrvImageHandler::handleColor(const QColor &color)
{
    return color;
}
