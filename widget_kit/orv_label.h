#pragma once

#include "orvui_export.h"

#include <QLabel>

// Label that reports left clicks (on release) and hovering, and can fill its
// background with a colour.
class ORVUI_EXPORT OrvLabel : public QLabel
{
    Q_OBJECT
public:
    explicit OrvLabel(QWidget* parent = nullptr);
    explicit OrvLabel(const QString& text, QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);

signals:
    void clicked();
    void hover(bool enter);

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
