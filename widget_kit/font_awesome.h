#pragma once

#include "orvui_export.h"

#include <QChar>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;

// The kit's icon font. Every icon is one character of the embedded icon
// font; a widget shows it by taking this font and that character as its text.
class ORVUI_EXPORT FontAwesome
{
public:
    // Code points of the glyphs the system uses.
    enum IconIdentity : ushort {
        IconSearch = 0xF002,
        IconOk = 0xF00C,
        IconRemove = 0xF00D,
        IconTrash = 0xF014,
        IconEdit = 0xF044,
        IconArrowUp = 0xF062,
        IconArrowDown = 0xF063,
        IconResizeFull = 0xF065,
        IconResizeSmall = 0xF066,
        IconPlus = 0xF067,
        IconMinus = 0xF068,
        IconFolderOpen = 0xF07C,
        IconKey = 0xF084,
        IconCogs = 0xF085,
        IconWrench = 0xF0AD,
        IconSave = 0xF0C7,
        IconCaretDown = 0xF0D7,
        IconCaretUp = 0xF0D8,
        IconUndo = 0xF0E2,
        IconDesktop = 0xF108,
        IconFileText = 0xF15C,
        IconExport = 0xF1C3,
    };

    // The process-wide instance; the first call registers the icon font.
    static FontAwesome* getInstance();

    // A copy of the icon font: only its family is set, so a widget that
    // takes it keeps its own size, weight and style.
    QFont getFont() const;
    QChar getIconChar(IconIdentity icon) const;

    static void setLabelIcon(QLabel* label, IconIdentity icon);
    static void setButtonIcon(QPushButton* button, IconIdentity icon);
    // Fills a button that has no text with an icon label and a text label
    // and fixes the button's width to fit both.
    static void addButtonIcon(QPushButton* button, IconIdentity icon, const QString& text);

    FontAwesome(const FontAwesome&) = delete;
    FontAwesome& operator=(const FontAwesome&) = delete;

private:
    FontAwesome();

    QFont m_iconFont;
};
