#ifndef ORV_IMAGE_HANDLER_H
#define ORV_IMAGE_HANDLER_H

#include <QColor>

#include "orvui_export.h"

// One step of the image viewer's colour pipeline: turns the colour of one
// pixel into another. The base passes colours through unchanged.
class ORVUI_EXPORT OrvImageHandler
{
public:
    OrvImageHandler() = default;
    // Virtual so that a handler may be deleted through a base pointer.
    virtual ~OrvImageHandler();

    virtual void setEnabled(bool enabled);
    virtual bool isEnabled();
    virtual QColor handleColor(const QColor &color);

private:
    bool m_enabled = false;
};

#endif // ORV_IMAGE_HANDLER_H
