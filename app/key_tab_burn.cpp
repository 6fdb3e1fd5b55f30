// The ID burn page's device state and burn control.
#include "key_tab.h"
#include "page_helpers.h"

#include "app_settings.h"
#include "burn_coordinator.h"
#include "burn_record_store.h"
#include "burn_record.h"
#include "orv_button.h"
#include "orv_check_box.h"
#include "orv_dialog.h"
#include "orv_linker.h"
#include "orv_thread.h"

#include <QDateTime>
#include <QDebug>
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
    if (pendingRows.isEmpty() || !deviceReady || burningPaused()) {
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
    if (coordinator->isBurning() || burningPaused())
        return;
    // The chip is touched only once the database holds its write lock for
    // this burn and the ID settings were read inside it.
    QList<key_setting> settings;
    QString error;
    if (!recordStore->beginBurn(&settings, &error)) {
        refuseBurn(error);
        return;
    }
    QList<key_setting> burnList;
    QStringList shownRow;
    if (!prepareBurnList(settings, &burnList, &shownRow))
        return;
    const bool lock = lockBox->isChecked();

    auto* thread = new OrvThread(linker, burnList, lock);
    connect(thread, &OrvThread::checkDeviceStatus, this, &KeyTab::onCheckDeviceStatus);
    connect(thread, &OrvThread::burnStart, this, &KeyTab::onBurnStart);
    connect(thread, &OrvThread::burnFailed, this, &KeyTab::onBurnFailed);
    connect(thread, &OrvThread::burnSuccess, this, &KeyTab::onBurnSuccess);
    burnButton->setEnabled(false);
    if (!coordinator->startBurn(thread)) {
        delete thread;
        recordStore->abandonBurn();
        return;
    }
    burnThread = thread;
    burningRow = shownRow;
}

// The burn list of the shown row. A row holding a unique value that was
// burned meanwhile (the same value twice in one file, or burned by another
// program) is dropped before the chip is touched, and the next row is taken.
// False when nothing is to be burned; the burn's transaction is ended then.
bool KeyTab::prepareBurnList(const QList<key_setting>& settings, QList<key_setting>* burnList,
                             QStringList* shownRow)
{
    for (;;) {
        burnList->clear();
        shownRow->clear();
        QString usedValue;
        for (int i = 0; i < valueLabels.size(); ++i) {
            const QString value = valueLabels.at(i)->text();
            shownRow->append(value);
            if (value.isEmpty() || i >= settings.size())
                continue;
            key_setting setting = settings.at(i);
            setting.key_value = value;
            burnList->append(setting);
            if (setting.is_unique != 1 || !usedValue.isEmpty())
                continue;
            bool used = false;
            QString error;
            if (!recordStore->isValueUsed(setting.key_name, value, &used, &error)) {
                recordStore->abandonBurn();
                refuseBurn(error);
                return false;
            }
            if (used)
                usedValue = setting.key_name;
        }
        if (usedValue.isEmpty())
            return true;
        qWarning() << "Row skipped, the value of unique ID" << usedValue << "was burned already:" << *shownRow;
        if (pendingRows.isEmpty() || pendingRows.first() != *shownRow) {
            recordStore->abandonBurn();
            return false;
        }
        pendingRows.removeFirst();
        updateDataView();
        if (pendingRows.isEmpty()) {
            recordStore->abandonBurn();
            updateBurnState();
            return false;
        }
    }
}

void KeyTab::refuseBurn(const QString& reason)
{
    qCritical().noquote() << "Burn not started, the database cannot take its records:" << reason;
    setTip(QStringLiteral("数据库无法写入，未烧写"), QStringLiteral("tip_burn_fail"));
    // The operator may try again once the database is free.
    burnButton->setEnabled(deviceReady && !pendingRows.isEmpty() && !burningPaused());
}

void KeyTab::onCheckDeviceStatus()
{
    tipLabel->setText(QStringLiteral("正在检查设备启动状态"));
}

void KeyTab::onBurnStart()
{
    setTip(QStringLiteral("正在烧写，请勿拔出设备..."), QStringLiteral("tip_burning"));
}

void KeyTab::onBurnFailed(QString chipId, QList<key_setting>& keyList, bool savesReachedChip)
{
    deviceReady = false;
    if (!savesReachedChip) {
        // Nothing was saved on the chip: the row stays for the next one.
        recordStore->abandonBurn();
        setTip(QStringLiteral("烧写失败"), QStringLiteral("tip_burn_fail"));
        return;
    }
    // A save reached the chip, which may keep the values: they are recorded
    // like burned ones, so that no other chip receives them.
    qCritical().noquote() << "The chip" << chipId << "may hold the values of the failed burn; set it aside";
    setTip(QStringLiteral("烧写失败，设备可能已写入ID，请隔离该设备"), QStringLiteral("tip_burn_fail"));
    if (storeBurnRecords(chipId, keyList, true))
        emit burnFinished();
    removeBurnedRow();
}

void KeyTab::onBurnSuccess(QString chipId, QList<key_setting>& keyList)
{
    setTip(QStringLiteral("烧写成功，请拔出设备"), QStringLiteral("tip_burn_success"));
    deviceReady = false;
    if (storeBurnRecords(chipId, keyList, false))
        emit burnFinished();
    removeBurnedRow();
}

// The burned row, wherever it stands now: the data source may have been
// changed or reloaded while the burn ran, and removing another row would
// lose a row never burned and keep a burned one.
void KeyTab::removeBurnedRow()
{
    const int burned = pendingRows.indexOf(burningRow);
    if (burned >= 0)
        pendingRows.removeAt(burned);
    updateDataView();
}

void KeyTab::addBurnRecord(QList<burn_record>& records, const QString& chipId, const QString& keyName,
                           const QString& keyValue)
{
    burn_record record;
    record.id = -1;
    record.chip_id = chipId;
    record.key_name = keyName;
    record.key_value = keyValue;
    record.burn_time = QDateTime::currentDateTime();
    records.append(record);
}

bool KeyTab::storeBurnRecords(const QString& chipId, const QList<key_setting>& keyList, bool failedAfterSave)
{
    QList<burn_record> records;
    for (const key_setting& setting : keyList)
        addBurnRecord(records, chipId, setting.key_name, setting.key_value);
    QString error;
    const BurnRecordStore::Outcome outcome = recordStore->finishBurn(records, &error);
    if (outcome == BurnRecordStore::Outcome::Committed && !failedAfterSave)
        return true;

    QStringList values;
    for (const burn_record& record : qAsConst(records))
        values << record.key_name + QStringLiteral(": ") + record.key_value;
    const QString valueLines = values.isEmpty() ? QStringLiteral("（无）") : values.join(QLatin1Char('\n'));
    const QString file = recordStore->recoveryFilePath();
    QString text = failedAfterSave
        ? QStringLiteral("芯片 %1 烧写失败，但保存命令已发到设备，设备可能已写入以下ID：\n%2\n\n"
                         "请将该设备隔离，不要再次烧写。这些ID值已作为已烧写记录，不会再次使用。")
              .arg(chipId, valueLines)
        : QStringLiteral("芯片 %1 已烧写以下ID，但烧写记录未能存入数据库：\n%2").arg(chipId, valueLines);
    switch (outcome) {
    case BurnRecordStore::Outcome::Committed:
        break;
    case BurnRecordStore::Outcome::KeptInFile:
        qCritical().noquote() << "Burn records of chip" << chipId << "not stored:" << error << "- kept in" << file;
        text += QStringLiteral("\n\n烧写记录未能存入数据库，已暂存到 %1，将在下次烧写或程序启动时存入数据库。").arg(file);
        break;
    case BurnRecordStore::Outcome::Lost:
        qCritical().noquote() << "Burn records of chip" << chipId << "not stored:" << error << "- values:"
                              << values.join(QStringLiteral(", "));
        text += QStringLiteral("\n\n烧写记录未能存入数据库，也未能写入 %1。请记下以上ID值。重启程序前不能继续烧写。")
                    .arg(file);
        break;
    }
    const bool untilRestart = outcome == BurnRecordStore::Outcome::Lost;
    if (!untilRestart)
        text += QStringLiteral("\n\n点击确定后继续烧写。");
    showBurnAlert(text, untilRestart);
    return outcome == BurnRecordStore::Outcome::Committed;
}

// An alert that burning waits for: by button and automatically, nothing
// starts until the operator acknowledged it (or, untilRestart, at all).
void KeyTab::showBurnAlert(const QString& text, bool untilRestart)
{
    burningBlocked = burningBlocked || untilRestart;
    burnButton->setEnabled(false);
    if (closing)
        return; // logged; the window is going away
    OrvDialog::alert(this, QStringLiteral("警告"), text, true);
    const QList<OrvDialog*> boxes = findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (untilRestart || boxes.isEmpty())
        return;
    ++openAlerts;
    connect(boxes.last(), &QObject::destroyed, this, [this] {
        --openAlerts;
        updateBurnState();
    });
}

void KeyTab::reportUnusableDatabase()
{
    qCritical().noquote() << "Burning disabled, the database is not usable:" << recordStore->unusableReason();
    showBurnAlert(QStringLiteral("数据库 key_tool.db 无法使用，烧写已停用。\n%1\n\n请修复或更换数据库后重启程序。")
                      .arg(recordStore->unusableReason()),
                  true);
}
