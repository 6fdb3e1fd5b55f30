#pragma once

// The real main window for a test (header only, so that only the tests that
// include it link the whole program).

#include "device_notice/device_notice.h"
#include "fusetta.h"
#include "key_tab.h"

#include "orv_log_dialog.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace mainwindow {

// Shows a new main window and takes it down again. The window installs the
// logger's message handler; the handler in place before (QtTest's) comes
// back when the window is gone, so later test output is not dropped.
class WindowUnderTest
{
public:
    WindowUnderTest()
        : m_logStart(logFileText().size())
    {
        m_previousHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(m_previousHandler);
        m_window = std::make_unique<Fusetta>();
        m_window->show();
        m_exposed = QTest::qWaitForWindowExposed(m_window.get());
        // No waiting for the end of a burst of notices.
        if (DeviceNotice* notice = m_window->findChild<DeviceNotice*>())
            notice->setCoalescingInterval(0);
    }

    ~WindowUnderTest() { close(); }
    WindowUnderTest(const WindowUnderTest&) = delete;
    WindowUnderTest& operator=(const WindowUnderTest&) = delete;

    // Deletes the window as main() ends: its destructor runs to the end.
    void close()
    {
        if (!m_window)
            return;
        m_window.reset();
        qInstallMessageHandler(m_previousHandler);
    }

    Fusetta* window() const { return m_window.get(); }
    bool isExposed() const { return m_exposed; }

    template<typename T>
    T* find(const QString& name = QString()) const
    {
        return m_window->findChild<T*>(name);
    }

    KeyTab* keyTab() const { return find<KeyTab>(); }
    DeviceNotice* deviceNotice() const { return find<DeviceNotice>(); }
    OrvLogDialog* logDialog() const { return find<OrvLogDialog>(); }
    QString logViewText() const { return logDialog()->findChild<QTextEdit*>()->toPlainText(); }

    // What this window wrote into the day's log file (the file is shared by
    // every window of the test program).
    QString newLogText() const { return logFileText().mid(m_logStart); }

    static QString logFilePath()
    {
        return QDir::current().absoluteFilePath(QStringLiteral("log/")
                                                + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                                                + QStringLiteral(".log"));
    }

    static QString logFileText()
    {
        QFile file(logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

private:
    int m_logStart = 0;
    QtMessageHandler m_previousHandler = nullptr;
    std::unique_ptr<Fusetta> m_window;
    bool m_exposed = false;
};

// A changed text reaches the layouts through posted events, a level of
// widgets at a time: deliver them until none is left.
inline void settleLayouts()
{
    for (int level = 0; level < 20; ++level) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Whether `inner` lies wholly inside `outer`'s own area.
inline bool liesInside(const QWidget* inner, const QWidget* outer)
{
    return outer->rect().contains(QRect(inner->mapTo(outer, QPoint(0, 0)), inner->size()));
}

// For a look by eye: the widget as shown, in the test's output folder.
inline void saveImage(QWidget* widget, const QString& name)
{
    const QDir output(QCoreApplication::applicationDirPath() + QStringLiteral("/output"));
    output.mkpath(QStringLiteral("."));
    widget->grab().save(output.filePath(name));
}

// A udev event of a whole USB device, as the monitor delivers it.
inline void feedUdevEvent(DeviceNotice* notice, const QString& action)
{
    notice->handleEvent(action, {{QStringLiteral("SUBSYSTEM"), QStringLiteral("usb")},
                                 {QStringLiteral("DEVTYPE"), QStringLiteral("usb_device")}});
}

} // namespace mainwindow
