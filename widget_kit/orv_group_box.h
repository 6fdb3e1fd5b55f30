#pragma once

#include "orvui_export.h"

#include <QGroupBox>

// Group box that styles itself: style type < 1 none, 2 a line above the
// content, any other value a full rounded frame.
class ORVUI_EXPORT OrvGroupBox : public QGroupBox
{
    Q_OBJECT
public:
    explicit OrvGroupBox(QWidget* parent = nullptr);
    explicit OrvGroupBox(const QString& title, QWidget* parent = nullptr);
    ~OrvGroupBox() override;

    void setStyleType(int type);
    void setTitleColor(const QString& color);
    void setBorderColor(const QString& color);
    void setMarginTop(int margin);
    void useStyle();

protected:
    // Draws the styled title without clipping it to its text box.
    void paintEvent(QPaintEvent* event) override;

private:
    int m_styleType = 1;
    QString m_titleColor = QString::fromLatin1("#333333");
    QString m_borderColor = QString::fromLatin1("#a6cdff");
    int m_marginTop = 10;
};
