#include "font_awesome.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtDebug>

FontAwesome::FontAwesome()
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/font/fontawesome-webfont.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        // Icons then show as bare private-use characters in the default font.
        qWarning() << "OrvUI: the icon font could not be registered";
        return;
    }
    m_iconFont.setFamily(families.first());
}

FontAwesome* FontAwesome::getInstance()
{
    // A function-local static is built once, even under concurrent first calls.
    static FontAwesome instance;
    return &instance;
}

QFont FontAwesome::getFont() const
{
    return m_iconFont;
}

QChar FontAwesome::getIconChar(IconIdentity icon) const
{
    return QChar(static_cast<ushort>(icon));
}

namespace {

// Gives the widget the icon typeface and returns the icon's text. Only the
// typeface changes: the widget keeps the size, weight and style it has (its
// own font's, its parent's, or a style sheet's).
QString iconTextFor(QWidget* widget, FontAwesome::IconIdentity icon)
{
    FontAwesome* instance = FontAwesome::getInstance();
    QFont font = widget->font();
    font.setFamily(instance->getFont().family());
    widget->setFont(font);
    return QString(instance->getIconChar(icon));
}

} // namespace

void FontAwesome::setLabelIcon(QLabel* label, IconIdentity icon)
{
    label->setText(iconTextFor(label, icon));
}

void FontAwesome::setButtonIcon(QPushButton* button, IconIdentity icon)
{
    button->setText(iconTextFor(button, icon));
}

void FontAwesome::addButtonIcon(QPushButton* button, IconIdentity icon, const QString& text)
{
    auto* iconLabel = new QLabel;
    setLabelIcon(iconLabel, icon);
    auto* textLabel = new QLabel(text);

    // Measured before the labels join the button, with each label's own font.
    const int iconWidth = QFontMetrics(iconLabel->font()).horizontalAdvance(iconLabel->text());
    const int textWidth = QFontMetrics(textLabel->font()).horizontalAdvance(textLabel->text());

    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(5, 3, 5, 3);
    layout->setSpacing(4);
    layout->addWidget(iconLabel);
    layout->addWidget(textLabel);
    button->setLayout(layout);

    // Two side margins of 5 and the spacing of 4.
    button->setFixedWidth(iconWidth + textWidth + 14);
}
