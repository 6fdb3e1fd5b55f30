#pragma once

#include <QPushButton>
#include <QWidget>

// The first push button under parent that shows this text, or null.
inline QPushButton* buttonWithText(const QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The first push button under parent with this tool tip, or null.
inline QPushButton* buttonWithToolTip(const QWidget* parent, const QString& toolTip)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}
