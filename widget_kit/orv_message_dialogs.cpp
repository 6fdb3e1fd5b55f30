// The ready-made message dialogs of OrvDialog: message box, question, toast
// and busy box.
#include "orv_dialog.h"

#include "orv_button.h"
#include "orv_widget.h"
#include "private/button_only_closing.h"
#include "private/orv_loading.h"
#include "private/wrapping_label.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

QPointer<OrvDialog> OrvDialog::loadingDialog;

namespace {

// Plain text, wrapped at the box's width; a word longer than a line (a chip
// ID, a path) breaks where the line ends, so that every character shows. The
// label cuts a text too long to lay out at once: the box opens without delay
// whatever the caller hands it.
QLabel* messageLabel(const QString& text)
{
    return new WrappingLabel(text);
}

QLabel* separatorLine()
{
    auto* line = new QLabel;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #ddd;"));
    return line;
}

OrvButton* dialogButton(const QString& text)
{
    auto* button = new OrvButton(text);
    button->setFixedWidth(80);
    return button;
}

// The screen's available height where the box will show: that of its
// parent's window, or of the primary screen for a box without parent.
int availableHeight(QWidget* parent)
{
    QScreen* screen = parent ? parent->window()->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().height() : QWIDGETSIZE_MAX;
}

// Puts the message into a borderless, transparent scroll area in its place,
// scrolling vertically only. The area never makes its widget narrower than
// the widget's minimum width (a label's: some 20 characters, wider than a
// narrow box); the message ignores its own width instead, so that the area
// lays it out in the width that shows, left of the scroll bar.
void scrollMessage(QVBoxLayout* content, QLabel* message)
{
    QSizePolicy policy = message->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    message->setSizePolicy(policy);
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->setStyleSheet(OrvWidget::scrollBarStyleSheet() + QStringLiteral(" QScrollArea { background: transparent; }"));
    // The area takes the label's place before it takes the label: a layout
    // drops a widget that leaves its parent.
    delete content->replaceWidget(message, area);
    area->setWidget(message);
    // setWidget() makes the label paint its own background; the box's shows.
    message->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
}

// Gives a box of fixed width the height that its word-wrapped message needs
// at that width: a window's natural size is measured at its size hint's
// width, where a wrapped text takes fewer lines than it does at the fixed
// width. A message taller than the screen's available height scrolls inside
// a box of that height.
void fitHeightToMessage(OrvDialog* box, QVBoxLayout* content, QLabel* message, QWidget* parent)
{
    box->ensurePolished();
    QLayout* frame = box->layout();
    int height = frame->hasHeightForWidth() ? frame->totalHeightForWidth(box->width())
                                            : frame->totalSizeHint().height();
    const int available = availableHeight(parent);
    if (height > available) {
        scrollMessage(content, message);
        height = available;
    }
    box->setFixedHeight(height);
}

} // namespace

OrvDialog* OrvDialog::alert(QWidget* parent, const QString& title, const QString& text, bool modal,
                            AlertClosing closing)
{
    auto* box = new OrvDialog(parent, true);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(modal);
    box->setFixedWidth(300);
    box->setTitle(title);

    auto* layout = new QVBoxLayout;
    layout->setSpacing(10);
    QLabel* message = messageLabel(text);
    layout->addWidget(message, 1);
    layout->addWidget(separatorLine());
    OrvButton* ok = dialogButton(QStringLiteral("确定"));
    if (closing == AlertClosing::OnlyByButton)
        new ButtonOnlyClosing(box, ok);
    else
        connect(ok, &QPushButton::clicked, box, &QWidget::close);
    layout->addWidget(ok, 0, Qt::AlignRight);

    box->setContentLayout(layout);
    fitHeightToMessage(box, layout, message, parent);
    box->show();
    return box;
}

OrvDialog* OrvDialog::alert(QWidget* parent, const QString& text, bool modal)
{
    return alert(parent, QStringLiteral("提示"), text, modal);
}

int OrvDialog::confirm(QWidget* parent, const QString& text)
{
    auto* box = new OrvDialog(parent, true);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setFixedWidth(300);
    box->setTitle(QStringLiteral("操作确认"));

    auto* layout = new QVBoxLayout;
    layout->setSpacing(10);
    QLabel* message = messageLabel(text);
    layout->addWidget(message, 1);
    layout->addWidget(separatorLine());

    auto* buttonRow = new QWidget;
    auto* rowLayout = new QHBoxLayout(buttonRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(15);
    rowLayout->addWidget(new QWidget, 1);
    OrvButton* ok = dialogButton(QStringLiteral("确定"));
    OrvButton* cancel = dialogButton(QStringLiteral("取消"));
    connect(ok, &QPushButton::clicked, box, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, box, &QDialog::reject);
    rowLayout->addWidget(ok);
    rowLayout->addWidget(cancel);
    layout->addWidget(buttonRow);

    box->setContentLayout(layout);
    fitHeightToMessage(box, layout, message, parent);
    // exec() defers the deletion until it has read the result.
    return box->exec() == QDialog::Accepted ? 1 : 0;
}

void OrvDialog::info(QWidget* parent, const QString& text, int msec)
{
    auto* toast = new OrvDialog(parent, false);
    toast->setAttribute(Qt::WA_DeleteOnClose);
    toast->setFixedHeight(40);
    toast->setModal(false);
    toast->setContentStyleSheet(QStringLiteral(
        "#dialog_content { background: rgba(0, 0, 0, 0.6); border-radius: 4px; border: none; }"));

    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("padding: 0 10px; color: #fff;"));
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    toast->setContentLayout(layout);

    toast->adjustSize();
    toast->show();
    if (msec >= 0)
        QTimer::singleShot(msec, toast, &QWidget::close);
}

void OrvDialog::loading(QWidget* parent, const QString& text, bool dark)
{
    closeLoading();

    auto* box = new OrvDialog(parent, false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    loadingDialog = box;

    auto* spinner = new OrvLoading;
    spinner->setRadius(30);
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);

    const QString textColor = dark ? QStringLiteral("#fcfcfc") : QStringLiteral("#2f2f2f");
    const double opacity = dark ? 0.6 : 0.0;
    if (dark)
        spinner->setColor(QColor(textColor));
    box->setContentStyleSheet(QStringLiteral("#dialog_content { background: rgba(0, 0, 0, %1); border-radius: 5px; }")
                                  .arg(QString::number(opacity)));
    label->setStyleSheet(QStringLiteral("color: ") + textColor);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(spinner, 1, Qt::AlignCenter);
    layout->addWidget(label);
    box->setContentLayout(layout);
    box->show();
}

void OrvDialog::closeLoading()
{
    // The pointer is already null when the box went away by other means.
    if (OrvDialog* box = loadingDialog.data()) {
        loadingDialog = nullptr;
        box->close();
    }
}
