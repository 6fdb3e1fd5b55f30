#ifndef ORV_CCM_HANDLER_H
#define ORV_CCM_HANDLER_H

#include "orv_image_handler.h"

// Colour-correction matrix in 8-bit fixed point. Row k gives output channel k
// (red, green, blue): three weights of the input red, green and blue in units
// of 1/256, then an offset in channel units added after scaling.
class ORVUI_EXPORT OrvCCMHandler : public OrvImageHandler
{
public:
    OrvCCMHandler();
    ~OrvCCMHandler() override;

    // Copies 3 rows of 4 values; a null matrix is ignored.
    void setCCMMatrix(const short (*matrix)[4]);
    QColor handleColor(const QColor &color) override;

    // Rounding bias before the shift: away from zero by half a unit.
    static int checkPositive(int value);
    // Clamps to one colour channel, 0..255.
    static int checkRange(int value);

private:
    short m_matrix[3][4];
};

#endif // ORV_CCM_HANDLER_H
