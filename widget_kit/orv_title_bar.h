#pragma once

#include "orvui_export.h"

#include <QIcon>
#include <QWidget>

class QLabel;
class QPushButton;

// Title bar of a frameless window: icon, title, window buttons; dragging it
// moves the parent window, a double click maximises or restores it.
class ORVUI_EXPORT OrvTitleBar : public QWidget
{
    Q_OBJECT
public:
    enum ButtonType {
        MinAndClose = 0,
        MaxAndClose = 1,
        MinMaxAndClose = 2,
        CloseOnly = 3,
    };
    Q_ENUM(ButtonType)

    // The parent is the window the title bar controls.
    explicit OrvTitleBar(QWidget* parent);

    void initControl();
    QPushButton* createBarButton(const QString& objectName, const QString& toolTip);

    void setTitleText(QString text);
    void setButtonType(OrvTitleBar::ButtonType type);
    void setTitleIcon(QIcon icon, QSize size);
    void setTitleIcon(QString path, QSize size);

    // Title bars made after this call show the icon; existing ones keep theirs.
    static void setBarIcon(QIcon icon);

    void toShowMaximized();
    void toShowNormal();

    // Shared by all title bars; null until setBarIcon.
    static QIcon barIcon;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* m_iconLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_minButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QPushButton* m_maxButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    bool m_dragging = false;
    int m_lastX = 0;
    int m_lastY = 0;
    ButtonType m_buttonType = MinMaxAndClose;
};
