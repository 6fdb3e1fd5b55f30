#ifndef ORV_SLIDER_VALUE_HANDLER_H
#define ORV_SLIDER_VALUE_HANDLER_H

#include "orvui_export.h"

// Converts between the slider's integers and the real numbers it shows.
// The default shows the integer itself and truncates typed reals toward 0.
class ORVUI_EXPORT OrvSliderValueHandler
{
public:
    OrvSliderValueHandler() = default;
    // Virtual so that a handler may be deleted through a base pointer.
    virtual ~OrvSliderValueHandler();

    virtual double toReal(int value);
    virtual int toValue(double real);
};

#endif // ORV_SLIDER_VALUE_HANDLER_H
