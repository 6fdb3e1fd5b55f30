/*
 * Provides a custom title bar with an optional icon, the title and FontAwesome minimise, maximise,
 * restore and close buttons. They all sit on an inner background widget painted by the style
 * sheet. The buttons and dragging act on parentWidget(), which must exist. setButtonType chooses
 * which window buttons show; maximise and restore swap whenever the state changes through the bar.
 * A left-button drag moves the parent by the mouse's global movement. A double-click toggles
 * maximise for MinMaxAndClose. The static barIcon is applied to each bar constructed after
 * setBarIcon.
 */
#include "orv_title_bar.h"

#include "font_awesome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

// Shared by every bar: bars built earlier keep the icon they had.
QIcon OrvTitleBar::barIcon;

OrvTitleBar::OrvTitleBar(QWidget* parent)
    : QWidget(parent)
{
    initControl();
    if (!barIcon.isNull())
        setTitleIcon(barIcon, QSize(18, 18));
}

void OrvTitleBar::initControl()
{
    setStyleSheet(QStringLiteral(
        "OrvTitleBar #orv_titlebar {"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e1ecf9, stop: 0.5 #bad1f0, stop: 1 #e1ecf9);"
        " border-top-left-radius: 4px; border-top-right-radius: 4px; border: 1px solid #83a6d9;"
        "}"
        "OrvTitleBar #titlebar_text { color: #000; }"
        "OrvTitleBar .titlebar_btn { background: transparent; border: none; color: #4a4e53; font-size: 14px; }"
        "OrvTitleBar .titlebar_btn:hover { color: #000; }"
        "OrvTitleBar #titlebar_close_btn:hover { color: #d81e06; }"));

    auto* barLayout = new QHBoxLayout;
    barLayout->setContentsMargins(5, 0, 0, 0);
    barLayout->setSpacing(0);

    // Created without a parent; the labels and buttons are reparented to the background widget
    // when it takes barLayout.
    m_iconLabel = new QLabel;
    m_titleLabel = new QLabel;
    m_titleLabel->setObjectName(QStringLiteral("titlebar_text"));
    barLayout->addWidget(m_iconLabel);
    barLayout->addWidget(m_titleLabel, 1, Qt::AlignLeft);

    // The object names are what the style sheet matches, which gives the close button its own
    // hover colour.
    m_minButton = createBarButton(QStringLiteral("titlebar_min_btn"), QStringLiteral("最小化"));
    m_maxButton = createBarButton(QStringLiteral("titlebar_max_btn"), QStringLiteral("最大化"));
    m_restoreButton = createBarButton(QStringLiteral("titlebar_restore_btn"), QStringLiteral("还原"));
    m_closeButton = createBarButton(QStringLiteral("titlebar_close_btn"), QStringLiteral("关闭"));
    FontAwesome::setButtonIcon(m_minButton, FontAwesome::IconMinus);
    FontAwesome::setButtonIcon(m_maxButton, FontAwesome::IconResizeFull);
    FontAwesome::setButtonIcon(m_restoreButton, FontAwesome::IconResizeSmall);
    FontAwesome::setButtonIcon(m_closeButton, FontAwesome::IconRemove);
    for (QPushButton* button : {m_minButton, m_maxButton, m_restoreButton, m_closeButton})
        barLayout->addWidget(button);

    connect(m_minButton, &QPushButton::clicked, this, [this] { parentWidget()->showMinimized(); });
    connect(m_maxButton, &QPushButton::clicked, this, &OrvTitleBar::toShowMaximized);
    connect(m_restoreButton, &QPushButton::clicked, this, &OrvTitleBar::toShowNormal);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { parentWidget()->close(); });

    // The style's background rule selects this inner widget.
    auto* background = new QWidget;
    background->setObjectName(QStringLiteral("orv_titlebar"));
    background->setLayout(barLayout);

    auto* outerLayout = new QHBoxLayout(this);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->setSpacing(0);
    outerLayout->addWidget(background);

    setFixedHeight(30);
    // Until a type is set, show the buttons of the recorded type, so the
    // maximise and restore buttons never show together.
    setButtonType(m_buttonType);
}

QPushButton* OrvTitleBar::createBarButton(const QString& objectName, const QString& toolTip)
{
    auto* button = new QPushButton;
    button->setProperty("class", QStringLiteral("titlebar_btn"));
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(objectName);
    button->setToolTip(toolTip);
    return button;
}

void OrvTitleBar::setTitleText(QString text)
{
    m_titleLabel->setText(text);
}

// The close button is never hidden here, so it shows for every type. Restore is hidden and appears
// only through toShowMaximized.
void OrvTitleBar::setButtonType(OrvTitleBar::ButtonType type)
{
    m_minButton->hide();
    m_restoreButton->hide();
    m_maxButton->hide();
    m_buttonType = type;
    if (type == MinAndClose || type == MinMaxAndClose)
        m_minButton->show();
    if (type == MaxAndClose || type == MinMaxAndClose)
        m_maxButton->show();
}

void OrvTitleBar::setTitleIcon(QIcon icon, QSize size)
{
    m_iconLabel->setPixmap(icon.pixmap(size, QIcon::Normal, QIcon::Off));
    m_iconLabel->setContentsMargins(5, 0, 5, 0);
}

void OrvTitleBar::setTitleIcon(QString path, QSize size)
{
    setTitleIcon(QIcon(path), size);
}

void OrvTitleBar::setBarIcon(QIcon icon)
{
    barIcon = icon;
}

void OrvTitleBar::toShowMaximized()
{
    // The button swap comes first; mousePressEvent and mouseDoubleClickEvent read a hidden
    // maximise button as meaning the window is maximised.
    m_maxButton->hide();
    m_restoreButton->show();
    parentWidget()->showMaximized();
}

void OrvTitleBar::toShowNormal()
{
    m_restoreButton->hide();
    m_maxButton->show();
    parentWidget()->showNormal();
}

void OrvTitleBar::mousePressEvent(QMouseEvent* event)
{
    // A maximised window of type MinMaxAndClose stays where it is.
    if (event->button() == Qt::LeftButton
        && (m_buttonType != MinMaxAndClose || !m_maxButton->isHidden())) {
        m_dragging = true;
        // Global positions are used because the bar moves with the window, so local coordinates
        // would shift under the cursor.
        const QPoint pos = event->globalPos();
        m_lastX = pos.x();
        m_lastY = pos.y();
    }
    QWidget::mousePressEvent(event);
}

void OrvTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        const QPoint pos = event->globalPos();
        QWidget* window = parentWidget();
        // Example: a press at x 500 followed by a move to 510 moves the window 10 pixels right.
        // Storing 510 makes the next move relative to that point.
        window->move(window->pos() + QPoint(pos.x() - m_lastX, pos.y() - m_lastY));
        m_lastX = pos.x();
        m_lastY = pos.y();
    }
    QWidget::mouseMoveEvent(event);
}

void OrvTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left-button release ends a drag, matching the press that starts one.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void OrvTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The maximise button's visibility stands in for the window state; other types pass the
    // double-click on unchanged.
    if (m_buttonType == MinMaxAndClose) {
        if (!m_maxButton->isHidden())
            toShowMaximized();
        else
            toShowNormal();
    }
    QWidget::mouseDoubleClickEvent(event);
}
