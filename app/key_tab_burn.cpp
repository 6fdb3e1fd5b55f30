// The ID burn page's device state and burn control.
#include "key_tab.h"
#include "page_helpers.h"

#include "app_settings.h"
#include "burn_coordinator.h"
#include "burn_record.h"
#include "key_database.h"
#include "orv_button.h"
#include "orv_check_box.h"
#include "orv_linker.h"
#include "orv_thread.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>

QWidget* KeyTab::createBurnRow()
{
    tipLabel = new QLabel;
    showUnlinkTip();
    burnButton = new OrvButton(QStringLiteral("烧写"));
    burnButton->setEnabled(false);
    burnButton->setFixedWidth(100);
    connect(burnButton, &OrvButton::clicked, this, &KeyTab::startBurn);

    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tipLabel);
    layout->addStretch();
    layout->addWidget(burnButton);
    auto* row = new QWidget;
    row->setLayout(layout);
    return row;
}

void KeyTab::setTip(const QString& text, const QString& cls)
{
    tipLabel->setText(text);
    // The style sheet selects the colour on "class".
    setStyleProperty(tipLabel, "class", cls);
}

void KeyTab::showUnlinkTip()
{
    setTip(QStringLiteral("设备未连接"), QStringLiteral("tip_label_unlink"));
}

void KeyTab::checkDevice()
{
    if (coordinator->deferDeviceCheck())
        return; // runs again once the burn has ended

    const QStringList devices = linker->availableDevices();
    if (devices.isEmpty()) {
        linker->clearDevice();
        deviceReady = false;
        showUnlinkTip();
        updateBurnState();
        return;
    }
    if (!linker->currentDevice().isEmpty())
        return;
    deviceReady = linker->selectDevice(devices.first());
    if (deviceReady)
        setTip(QStringLiteral("设备已连接"), QStringLiteral("tip_label_link"));
    updateBurnState();
}

void KeyTab::updateBurnState()
{
    if (coordinator->isBurning())
        return;
    if (pendingRows.isEmpty() || !deviceReady) {
        burnButton->setEnabled(false);
        return;
    }
    if (AppSettings::getInstance().autoBurn()) {
        startBurn();
        return;
    }
    burnButton->setEnabled(true);
}

void KeyTab::startBurn()
{
    if (coordinator->isBurning())
        return;
    const QList<key_setting> settings = KeyDatabase::getInstance().queryKeySettings(true);
    QList<key_setting> burnList;
    QStringList shownRow;
    for (int i = 0; i < valueLabels.size(); ++i) {
        const QString value = valueLabels.at(i)->text();
        shownRow.append(value);
        if (value.isEmpty() || i >= settings.size())
            continue;
        key_setting setting = settings.at(i);
        setting.key_value = value;
        burnList.append(setting);
    }
    const bool lock = lockBox->isChecked();

    auto* thread = new OrvThread(linker, burnList, lock);
    connect(thread, &OrvThread::checkDeviceStatus, this, &KeyTab::onCheckDeviceStatus);
    connect(thread, &OrvThread::burnStart, this, &KeyTab::onBurnStart);
    connect(thread, &OrvThread::burnFailed, this, &KeyTab::onBurnFailed);
    connect(thread, &OrvThread::burnSuccess, this, &KeyTab::onBurnSuccess);
    burnButton->setEnabled(false);
    if (!coordinator->startBurn(thread)) {
        delete thread;
        return;
    }
    burnThread = thread;
    burningRow = shownRow;
}

void KeyTab::onCheckDeviceStatus()
{
    tipLabel->setText(QStringLiteral("正在检查设备启动状态"));
}

void KeyTab::onBurnStart()
{
    setTip(QStringLiteral("正在烧写，请勿拔出设备..."), QStringLiteral("tip_burning"));
}

void KeyTab::onBurnFailed()
{
    setTip(QStringLiteral("烧写失败"), QStringLiteral("tip_burn_fail"));
    deviceReady = false;
}

void KeyTab::onBurnSuccess(QString chipId, QList<key_setting>& keyList)
{
    setTip(QStringLiteral("烧写成功，请拔出设备"), QStringLiteral("tip_burn_success"));
    deviceReady = false;
    for (const key_setting& setting : qAsConst(keyList))
        addBurnRecord(chipId, setting.key_name, setting.key_value);
    emit burnFinished();

    // The burned row, wherever it stands now: the data source may have been
    // changed or reloaded while the burn ran, and removing another row would
    // lose a row never burned and keep a burned one.
    const int burned = pendingRows.indexOf(burningRow);
    if (burned >= 0)
        pendingRows.removeAt(burned);
    updateDataView();
}

void KeyTab::addBurnRecord(const QString& chipId, const QString& keyName, const QString& keyValue)
{
    burn_record record;
    record.id = -1;
    record.chip_id = chipId;
    record.key_name = keyName;
    record.key_value = keyValue;
    record.burn_time = QDateTime::currentDateTime();
    KeyDatabase::getInstance().insertBurnRecord(record);
}
