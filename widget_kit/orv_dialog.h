#pragma once

#include "orvui_export.h"
#include "orv_title_bar.h"

#include <QDialog>
#include <QPointer>

class QLayout;
class FramelessResizer;

// Frameless, translucent dialog that draws its own decoration: an optional
// title bar and below it a content area for the caller's layout. With
// drag-resizing on, the user resizes it at its 4-pixel border.
class ORVUI_EXPORT OrvDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OrvDialog(QWidget* parent = nullptr, bool hasTitleBar = true);
    ~OrvDialog() override;

    void setTitle(const QString& title);
    void setTitleButtonType(OrvTitleBar::ButtonType type);
    void setContentLayout(QLayout* layout);
    void setContentStyleSheet(const QString& styleSheet);
    void setDragResizable(bool resizable);

    // Null for a dialog made without title bar.
    OrvTitleBar* titleBar() const { return m_titleBar; }
    QWidget* contentArea() const { return m_content; }
    bool isDragResizable() const { return m_dragResizable; }

    // How a message box may be closed: by any close request (its "确定",
    // Escape, its title bar's close button, the window system), or only by
    // its "确定", for a message that the user must acknowledge. Either box
    // goes with its parent.
    enum class AlertClosing { Any, OnlyByButton };

    // Ready-made message dialogs. Every box deletes itself when closed.
    // alert returns the box it shows, for the caller to watch (in a QPointer:
    // the box deletes itself). A message longer than a few thousand
    // characters shows its first part and "…".
    static OrvDialog* alert(QWidget* parent, const QString& title, const QString& text, bool modal,
                            AlertClosing closing = AlertClosing::Any);
    static OrvDialog* alert(QWidget* parent, const QString& text, bool modal);
    // 1 when the user clicked "确定", 0 otherwise. The message is cut as
    // alert's.
    static int confirm(QWidget* parent, const QString& text);
    // Closes itself after msec milliseconds; never when msec is negative.
    static void info(QWidget* parent, const QString& text, int msec);
    // At most one busy box exists; a new one replaces the open one.
    static void loading(QWidget* parent, const QString& text, bool dark);
    static void closeLoading();

    // The open busy box; becomes null as soon as that box is gone.
    static QPointer<OrvDialog> loadingDialog;

signals:
    void closed(QCloseEvent* event);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    OrvTitleBar* m_titleBar = nullptr;
    QWidget* m_content = nullptr;
    bool m_dragResizable = false;
    FramelessResizer* m_resizer = nullptr;
};
