#include "orv_slider_value_handler.h"

#include <QtGlobal>

#include <climits>
#include <cmath>

OrvSliderValueHandler::~OrvSliderValueHandler() = default;

double OrvSliderValueHandler::toReal(int value)
{
    return value;
}

int OrvSliderValueHandler::toValue(double real)
{
    // Out-of-range reals (and NaN) would make the cast undefined: saturate.
    if (std::isnan(real))
        return 0;
    return int(qBound<double>(INT_MIN, std::trunc(real), INT_MAX));
}
