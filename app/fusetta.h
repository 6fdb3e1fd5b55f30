#pragma once

#include "font_awesome.h"

#include <QString>
#include <QWidget>
#include <QtGlobal>

class DeviceNotice;
class KeyTab;
class MainLogger;
class OrvLabel;
class OrvLogDialog;
class QStackedLayout;
class RecordTab;
class SettingTab;

// "0.0.2"
QString appVersion();
// "Fusetta v0.0.2"
QString appTitle();

// The main window: a green left menu (three page entries and the round log
// button) beside the stack of the three pages. It owns the logger and the log
// view, starts and shuts down the device library, and turns the system's
// device-change notices into device checks of the ID burn page.
class Fusetta : public QWidget
{
    Q_OBJECT

public:
    explicit Fusetta(QWidget* parent = nullptr);
    ~Fusetta() override;

protected:
    // On Windows the WM_DEVICECHANGE broadcasts; elsewhere Qt's own handling.
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    enum class DeviceChange { Arrival, Removal, SetChanged };

    OrvLabel* createMenuItem(const QString& text, FontAwesome::IconIdentity icon);
    QWidget* createLeftMenu();
    QWidget* createRightContent();
    void createLogDialog();
    void listenToDeviceChanges();

    // The one handler of device-change notices, whatever their source.
    void onDeviceChange(DeviceChange kind);

    void onMenuItemClicked();
    void onLogButtonClicked();
    void onLogDialogClosed();
    void appendLog(QtMsgType type, const QString& msg);

    MainLogger* logger = nullptr;
    QWidget* leftMenu = nullptr;
    OrvLabel* idBurnItem = nullptr;
    OrvLabel* logButton = nullptr;
    QStackedLayout* stackedLayout = nullptr;
    KeyTab* keyTab = nullptr;
    RecordTab* recordTab = nullptr;
    SettingTab* settingTab = nullptr;
    OrvLogDialog* logDialog = nullptr;
    // The udev source of device-change notices; null on Windows.
    DeviceNotice* deviceNotice = nullptr;
};
