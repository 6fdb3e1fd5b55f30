#ifndef ORV_GAMMA_HANDLER_H
#define ORV_GAMMA_HANDLER_H

#include "orv_image_handler.h"

// Per-channel lookup tables (red, green, blue), indexed by the input value.
class ORVUI_EXPORT OrvGammaHandler : public OrvImageHandler
{
public:
    OrvGammaHandler();
    ~OrvGammaHandler() override;

    // Copies 3 tables of 256 values; a null table is ignored.
    void setGammaTable(const int (*table)[256]);
    // Table entries outside 0..255 are clamped to the channel range.
    QColor handleColor(const QColor &color) override;

private:
    int m_table[3][256];
};

#endif // ORV_GAMMA_HANDLER_H
