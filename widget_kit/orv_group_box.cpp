#include "orv_group_box.h"

OrvGroupBox::OrvGroupBox(QWidget* parent)
    : QGroupBox(parent)
{
    useStyle();
}

OrvGroupBox::OrvGroupBox(const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
    useStyle();
}

OrvGroupBox::~OrvGroupBox() = default;

void OrvGroupBox::setStyleType(int type)
{
    m_styleType = type;
    useStyle();
}

void OrvGroupBox::setTitleColor(const QString& color)
{
    m_titleColor = color;
    useStyle();
}

void OrvGroupBox::setBorderColor(const QString& color)
{
    m_borderColor = color;
    useStyle();
}

void OrvGroupBox::setMarginTop(int margin)
{
    m_marginTop = margin;
    useStyle();
}

void OrvGroupBox::useStyle()
{
    if (m_styleType < 1) {
        setStyleSheet(QString());
        return;
    }
    QString frame = QStringLiteral("QGroupBox { margin-top: %1px; ").arg(m_marginTop);
    if (m_styleType == 2)
        frame += QStringLiteral("border: none; border-top: 1px solid %1; }").arg(m_borderColor);
    else
        frame += QStringLiteral("border: 1px solid %1; border-radius: 3px; }").arg(m_borderColor);
    const QString title = QStringLiteral(
                              "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                              " left: 10px; top: 0; padding: 4px; color: %1 }")
                              .arg(m_titleColor);
    setStyleSheet(frame + QLatin1Char(' ') + title);
}
