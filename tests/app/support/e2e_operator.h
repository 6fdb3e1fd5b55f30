#pragma once

// What an operator does and sees on the ID burn page, found through the
// page's widgets (header only).

#include "key_tab.h"

#include "font_awesome.h"
#include "orv_button.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace e2e {

inline OrvButton* buttonWithText(KeyTab* page, const QString& text)
{
    for (OrvButton* button : page->findChildren<OrvButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

inline OrvButton* burnButton(KeyTab* page)
{
    return buttonWithText(page, QStringLiteral("烧写"));
}

inline QLabel* labelWithClass(KeyTab* page, const QString& classPrefix)
{
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->property("class").toString().startsWith(classPrefix))
            return label;
    return nullptr;
}

inline QString usableCount(KeyTab* page)
{
    QLabel* label = labelWithClass(page, QStringLiteral("usable_count"));
    return label ? label->text() : QStringLiteral("<no count label>");
}

inline QString tipText(KeyTab* page)
{
    QLabel* label = labelWithClass(page, QStringLiteral("tip_"));
    return label ? label->text() : QStringLiteral("<no tip label>");
}

// Clicks the open button and answers the file dialog with path, as the
// operator would choose the file.
inline void openDataFile(KeyTab* page, const QString& path)
{
    const QString folderIcon(FontAwesome::getInstance()->getIconChar(FontAwesome::IconFolderOpen));
    OrvButton* openButton = buttonWithText(page, folderIcon);
    QVERIFY(openButton);

    bool answered = false;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
        answered = true;
    });
    answer.start();
    QTest::mouseClick(openButton, Qt::LeftButton);
    answer.stop();
    QVERIFY2(answered, "no file dialog came up");
}

} // namespace e2e
