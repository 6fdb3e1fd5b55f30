#include "fusetta.h"

#include "device_notice/device_notice.h"
#include "key_tab.h"
#include "page_helpers.h"
#include "record_tab.h"
#include "setting_tab.h"

#include "burn_coordinator.h"
#include "database_wait.h"
#include "main_logger.h"

#include "orv_label.h"
#include "orv_log_dialog.h"
#include "orv_title_bar.h"

#include <quillink.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 2;

#ifdef Q_OS_WIN
// wParam values of WM_DEVICECHANGE (dbt.h).
constexpr WPARAM kDeviceArrival = 0x8000;        // DBT_DEVICEARRIVAL
constexpr WPARAM kDeviceRemoveComplete = 0x8004; // DBT_DEVICEREMOVECOMPLETE
constexpr WPARAM kDevNodesChanged = 0x0007;      // DBT_DEVNODES_CHANGED
#endif

} // namespace

QString appVersion()
{
    return QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionPatch);
}

QString appTitle()
{
    return QStringLiteral("Fusetta v") + appVersion();
}

Fusetta::Fusetta(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(appTitle());
    setFixedSize(650, 500);
    const QIcon icon(QStringLiteral(":image/Fusetta.ico"));
    setWindowIcon(icon);
    OrvTitleBar::setBarIcon(icon);

    // An unreadable sheet leaves the window unstyled.
    QFile styleFile(QStringLiteral(":qss/style.qss"));
    styleFile.open(QIODevice::ReadOnly);
    setStyleSheet(QString::fromUtf8(styleFile.readAll()));

    const int fontId = QFontDatabase::addApplicationFont(QStringLiteral(":font/DroidSansFallback.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (families.isEmpty()) {
        qWarning("Failed to load font!");
    } else {
        QFont font(families.first());
        font.setPixelSize(16);
        QApplication::setFont(font);
    }

    leftMenu = createLeftMenu();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(leftMenu, 0);
    {
        // The pages open the database and read it: a database that another
        // program holds is waited for 2 s in all, then the window shows.
        DatabaseWaitScope startUp;
        layout->addWidget(createRightContent(), 1);
    }

    emit idBurnItem->clicked();

    // Up to here messages went to Qt's default output; from now on they go to
    // the log file, and to the log view once it exists (appendLog).
    logger = new MainLogger;
    qInstallMessageHandler(logMessageHandler);
    connect(logger, &MainLogger::logMessage, this, &Fusetta::appendLog);

    createLogDialog();

    if (orvupg_init() != 0)
        qCritical("Failed to init Quillink!");

    // After the logger, so that a missing udev is told in the log.
    listenToDeviceChanges();
}

Fusetta::~Fusetta()
{
    // A running burn uses the device link and the library's context: let it
    // end before either goes away (each transfer is bounded by its time-out).
    BurnCoordinator::waitForAllBurns();
    // Its outcome is still queued to the ID burn page: deliver it now, so a
    // chip burned during shut-down gets its burn records.
    QCoreApplication::sendPostedEvents(keyTab, QEvent::MetaCall);

    // From here on the still installed handler drops every message, so none
    // reaches the log view, which the QWidget base deletes later.
    delete logger;
    logger = nullptr;
    orvupg_exit();
}

OrvLabel* Fusetta::createMenuItem(const QString& text, FontAwesome::IconIdentity icon)
{
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("menu_icon"));
    iconLabel->setAlignment(Qt::AlignCenter);
    FontAwesome::setLabelIcon(iconLabel, icon);

    auto* textLabel = new QLabel(text);
    textLabel->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addStretch();
    layout->addWidget(iconLabel);
    layout->addWidget(textLabel);
    layout->addStretch();

    auto* item = new OrvLabel;
    item->setObjectName(QStringLiteral("menu_item"));
    item->setFixedHeight(80);
    item->setCursor(Qt::PointingHandCursor);
    item->setLayout(layout);
    connect(item, &OrvLabel::clicked, this, &Fusetta::onMenuItemClicked);
    return item;
}

QWidget* Fusetta::createLeftMenu()
{
    idBurnItem = createMenuItem(QStringLiteral("ID烧写"), FontAwesome::IconKey);

    logButton = new OrvLabel;
    logButton->setObjectName(QStringLiteral("log_btn"));
    logButton->setToolTip(QStringLiteral("日志"));
    logButton->setFixedSize(60, 60);
    logButton->setAlignment(Qt::AlignCenter);
    logButton->setCursor(Qt::PointingHandCursor);
    FontAwesome::setLabelIcon(logButton, FontAwesome::IconDesktop);
    connect(logButton, &OrvLabel::clicked, this, &Fusetta::onLogButtonClicked);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(idBurnItem);
    layout->addWidget(createMenuItem(QStringLiteral("烧写记录"), FontAwesome::IconFileText));
    layout->addWidget(createMenuItem(QStringLiteral("ID设置"), FontAwesome::IconCogs));
    layout->addStretch();
    layout->addWidget(logButton, 0, Qt::AlignCenter);
    layout->addSpacing(5);

    auto* menu = new QWidget;
    menu->setObjectName(QStringLiteral("left_menu"));
    menu->setFixedWidth(80);
    menu->setLayout(layout);
    return menu;
}

QWidget* Fusetta::createRightContent()
{
    // Building the pages opens the database, reads the settings store and
    // creates the device link.
    keyTab = new KeyTab;
    recordTab = new RecordTab;
    settingTab = new SettingTab;

    connect(keyTab, &KeyTab::burnFinished, recordTab, &RecordTab::showNewRecords);
    connect(settingTab, &SettingTab::keySettingUpdated, keyTab, &KeyTab::refreshKeySettings);
    connect(settingTab, &SettingTab::keySettingUpdated, recordTab, &RecordTab::updateKeyNameFilter);
    settingTab->setOwnBurnCheck(&BurnCoordinator::anyBurning);

    // The stack is set on its widget before it takes the pages: a stack
    // without a widget shows the page it makes current as a window of its own.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("right_content"));
    stackedLayout = new QStackedLayout(content);
    stackedLayout->addWidget(keyTab);
    stackedLayout->addWidget(recordTab);
    stackedLayout->addWidget(settingTab);
    return content;
}

void Fusetta::createLogDialog()
{
    logDialog = new OrvLogDialog(this);
    logDialog->setDragResizable(true);
    logDialog->setMinimumSize(450, 500);
    logDialog->setProperty("isLocated", false);
    logDialog->setLogFilePath(logger->logFile());
    connect(logDialog, &OrvDialog::closed, this, &Fusetta::onLogDialogClosed);
}

void Fusetta::listenToDeviceChanges()
{
#ifndef Q_OS_WIN
    // Windows broadcasts its messages to nativeEvent; elsewhere udev tells.
    deviceNotice = new DeviceNotice(this);
    connect(deviceNotice, &DeviceNotice::deviceArrived, this, [this] { onDeviceChange(DeviceChange::Arrival); });
    connect(deviceNotice, &DeviceNotice::deviceRemoved, this, [this] { onDeviceChange(DeviceChange::Removal); });
    connect(deviceNotice, &DeviceNotice::devicesChanged, this,
            [this] { onDeviceChange(DeviceChange::SetChanged); });
    deviceNotice->start();
#endif
}

bool Fusetta::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
#ifdef Q_OS_WIN
    if (eventType == "windows_generic_MSG") {
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DEVICECHANGE) {
            switch (msg->wParam) {
            case kDeviceArrival:
                onDeviceChange(DeviceChange::Arrival);
                break;
            case kDeviceRemoveComplete:
                onDeviceChange(DeviceChange::Removal);
                break;
            case kDevNodesChanged:
                onDeviceChange(DeviceChange::SetChanged);
                break;
            default:
                break;
            }
        }
        // result stays unwritten: Qt handles every message as usual.
        return false;
    }
#endif
    return QWidget::nativeEvent(eventType, message, result);
}

void Fusetta::onDeviceChange(DeviceChange kind)
{
    switch (kind) {
    case DeviceChange::Arrival:
        qDebug("\nWinEvent: Some device arrival");
        break;
    case DeviceChange::Removal:
        qDebug("\nWinEvent: Some device removed");
        break;
    case DeviceChange::SetChanged:
        qDebug("\nWinEvent: Some device changed");
        keyTab->checkDevice();
        break;
    }
}

void Fusetta::onMenuItemClicked()
{
    QObject* clickedItem = sender();
    // Creation order: the entry at position i belongs to page i.
    const QList<OrvLabel*> items = leftMenu->findChildren<OrvLabel*>(QStringLiteral("menu_item"));
    for (int i = 0; i < items.size(); ++i) {
        const bool selected = items.at(i) == clickedItem;
        if (selected)
            stackedLayout->setCurrentIndex(i);
        setStyleProperty(items.at(i), "selected", selected);
    }
}

void Fusetta::onLogButtonClicked()
{
    if (!logDialog->property("isLocated").toBool()) {
        // Once, right of the window: as high as the client area plus the
        // title bar, as wide as the view's minimum.
        const QRect area = geometry();
        const int titleBarHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        QRect placed;
        placed.setLeft(area.x() + area.width() + 2);
        placed.setTop(area.y() - titleBarHeight);
        placed.setBottom(area.bottom());
        placed.setWidth(logDialog->minimumWidth());
        logDialog->setGeometry(placed);
        logDialog->setProperty("isLocated", true);
    }

    const bool show = !logDialog->isVisible();
    logDialog->setVisible(show);
    setStyleProperty(logButton, "actived", show);
}

void Fusetta::onLogDialogClosed()
{
    setStyleProperty(logButton, "actived", false);
}

void Fusetta::appendLog(QtMsgType type, const QString& msg)
{
    // Messages issued while the view is being made (Qt's own, under a logging
    // rule) reach the log file only.
    if (logDialog)
        logDialog->appendText(type, msg);
}
