#pragma once

#include "orvui_export.h"

#include <QPushButton>

// Push button in the kit's blue style with a pointing-hand cursor; reports
// the pointer entering and leaving it.
class ORVUI_EXPORT OrvButton : public QPushButton
{
    Q_OBJECT
public:
    explicit OrvButton(QWidget* parent = nullptr);
    explicit OrvButton(const QString& text, QWidget* parent = nullptr);

    void initButton();

signals:
    void hover(bool enter);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
