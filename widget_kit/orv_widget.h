#pragma once

#include "orvui_export.h"

#include <QString>

// Style texts shared by the kit's widgets.
class ORVUI_EXPORT OrvWidget
{
public:
    OrvWidget() = delete;

    // Thin rounded vertical scroll bars without arrow buttons.
    static QString scrollBarStyleSheet();
};
