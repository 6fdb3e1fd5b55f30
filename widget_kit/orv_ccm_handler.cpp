#include "orv_ccm_handler.h"

#include <cstring>

OrvCCMHandler::OrvCCMHandler()
{
    std::memset(m_matrix, 0, sizeof(m_matrix));
    // 255 on the diagonal, not the exact 256: the default scales each channel
    // by 255/256, so with the rounding of handleColor values above 128 come
    // out one lower (white becomes 254) and lower values stay as they are.
    for (int k = 0; k < 3; ++k)
        m_matrix[k][k] = 255;
}

OrvCCMHandler::~OrvCCMHandler() = default;

void OrvCCMHandler::setCCMMatrix(const short (*matrix)[4])
{
    if (matrix)
        std::memcpy(m_matrix, matrix, sizeof(m_matrix));
}

int OrvCCMHandler::checkPositive(int value)
{
    return value < 0 ? value - 128 : value + 128;
}

int OrvCCMHandler::checkRange(int value)
{
    if (value > 255)
        return 255;
    if (value < 0)
        return 0;
    return value;
}

QColor OrvCCMHandler::handleColor(const QColor &color)
{
    const int in[3] = {color.red(), color.green(), color.blue()};
    int out[3];
    for (int k = 0; k < 3; ++k) {
        const int sum = in[0] * m_matrix[k][0] + in[1] * m_matrix[k][1] + in[2] * m_matrix[k][2];
        // >> on a negative int is an arithmetic shift on every compiler Qt
        // supports (guaranteed since C++20): rounds toward minus infinity.
        out[k] = checkRange((checkPositive(sum) >> 8) + m_matrix[k][3]);
    }
    return QColor(out[0], out[1], out[2], 255);
}
