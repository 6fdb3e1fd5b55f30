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
#include "burn_write_ahead.h"
#include "database_error.h"
#include "database_wait.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "used_value_lookup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>

QWidget* KeyTab::createBurnRow()
{
    tipLabel = new QLabel;
    setStateTip(QStringLiteral("设备未连接"), QStringLiteral("tip_label_unlink"));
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

void KeyTab::setStateTip(const QString& text, const QString& cls)
{
    stateTipText = text;
    stateTipClass = cls;
    showStateTip();
}

void KeyTab::checkDevice()
{
    if (coordinator->deferDeviceCheck())
        return; // runs again once the burn has ended

    const QStringList devices = linker->availableDevices();
    if (devices.isEmpty()) {
        linker->clearDevice();
        deviceReady = false;
        setStateTip(QStringLiteral("设备未连接"), QStringLiteral("tip_label_unlink"));
        updateBurnState();
        return;
    }
    if (!linker->currentDevice().isEmpty())
        return;
    deviceReady = linker->selectDevice(devices.first());
    if (deviceReady)
        setStateTip(QStringLiteral("设备已连接"), QStringLiteral("tip_label_link"));
    // A chip arriving with auto-burn on tries a failed move again, as a
    // press of the button would.
    if (deviceReady && onlyMoveFailed() && !pendingRows.isEmpty() && AppSettings::getInstance().autoBurn()) {
        startBurn();
        return;
    }
    updateBurnState();
}

bool KeyTab::burningPaused() const
{
    return openAlerts > 0 || burningBlocked || damagedLinesStand || recordFileProblem || movePending
        || moveRunning();
}

bool KeyTab::onlyMoveFailed() const
{
    return moveFailed && movePending && !moveRunning() && openAlerts == 0 && !burningBlocked && !damagedLinesStand
        && !recordFileProblem;
}

void KeyTab::updateBurnState()
{
    if (coordinator->isBurning())
        return;
    showStateTip();
    const bool canBurn = !pendingRows.isEmpty() && deviceReady;
    if (!canBurn || burningPaused()) {
        // After a failed move the button stays: pressing it tries again.
        burnButton->setEnabled(canBurn && onlyMoveFailed());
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
    if (!burningBlocked && openAlerts == 0 && !damagedLinesStand && !recordFileProblem
        && (movePending || moveRunning())) {
        // Records waiting beside the database go in first; a failed move is
        // tried again now.
        burnRequested = true;
        startMove();
        return;
    }
    if (burningPaused())
        return;
    // The chip is touched only once the database holds its write lock for
    // this burn and the ID settings were read inside it.
    QList<key_setting> settings;
    QString error;
    // The operator sees that the burn waits for the database before it does.
    setTip(QStringLiteral("正在等待数据库..."), QStringLiteral("tip_burning"));
    // The label takes the width of its new text before it paints, or the
    // text would show cut to the width of the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    tipLabel->repaint();
    DatabaseWaitScope wait; // the start of a burn waits 2 s in all
    if (!recordStore->beginBurn(&settings, &error)) {
        if (recordStore->lastFileProblem() != RecoveryFile::FileProblem::None
            && recordStore->lastFileProblem() != RecoveryFile::FileProblem::Locked) {
            qCritical().noquote() << "Burn not started:" << error;
            showRecordFileProblem(recordStore->lastProblemPath(), recordStore->lastFileProblem(), error);
            return;
        }
        refuseBurn(error, recordStore->lastError());
        return;
    }
    const QList<DamagedRecordLine> damaged = recordStore->damagedLines();
    if (!damaged.isEmpty()) {
        recordStore->abandonBurn();
        showDamagedLines(damaged);
        return;
    }
    QList<key_setting> burnList;
    QStringList shownRow;
    if (!prepareBurnList(settings, &burnList, &shownRow))
        return;
    const bool lock = lockBox->isChecked();

    auto* thread = new OrvThread(linker, burnList, lock, recordStore->writeAhead());
    connect(thread, &OrvThread::checkDeviceStatus, this, &KeyTab::onCheckDeviceStatus);
    connect(thread, &OrvThread::burnStart, this, &KeyTab::onBurnStart);
    connect(thread, &OrvThread::burnFailed, this, &KeyTab::onBurnFailed);
    connect(thread, &OrvThread::burnSuccess, this, &KeyTab::onBurnSuccess);
    burnButton->setEnabled(false);
    if (!coordinator->startBurn(thread)) {
        delete thread;
        recordStore->abandonBurn();
        showStateTip();
        return;
    }
    burnThread = thread;
    burningRow = shownRow;
    burningKeys = burnList;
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
                refuseBurn(error, DatabaseError());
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
            showStateTip();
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

// Nothing reached the chip. The tip tells a busy database (press again)
// from one that cannot take records and from record files that cannot be read.
void KeyTab::refuseBurn(const QString& reason, const DatabaseError& error)
{
    if (error.isError()) {
        qCritical().noquote() << "Burn not started, the database cannot take its records:" << reason;
        setStateTip(error.errorClass() == DatabaseError::Busy ? QStringLiteral("数据库被其他程序占用，请再按烧写")
                                                               : error.tipText() + QStringLiteral("，未烧写"),
                    QStringLiteral("tip_burn_fail"));
    } else {
        qCritical().noquote() << "Burn not started, the burn records beside the database cannot be read:" << reason;
        // A lock that another program holds passes: pressing again may do.
        setStateTip(recordStore->lastFileProblem() == RecoveryFile::FileProblem::Locked
                        ? QStringLiteral("烧写记录文件被其他程序锁定，请再按烧写")
                        : QStringLiteral("烧写记录文件无法读取，未烧写"),
                    QStringLiteral("tip_burn_fail"));
    }
    // The operator may try again once the database is free.
    burnButton->setEnabled(deviceReady && !pendingRows.isEmpty() && !burningPaused());
}

// Why burning waits, and what the operator does about it; when nothing
// pauses it, the device state or the outcome of the last burn.
void KeyTab::showStateTip()
{
    if (coordinator && coordinator->isBurning())
        return; // the burn's own progress shows
    const QString failed = QStringLiteral("tip_burn_fail");
    if (burningBlocked) {
        setTip(recordStore->unusableError().errorClass() == DatabaseError::Busy
                   ? QStringLiteral("数据库被占用，请关闭占用程序后重启")
                   : QStringLiteral("数据库无法使用，请修复后重启程序"),
               failed);
    } else if (recordFileProblem) {
        setTip(QStringLiteral("烧写记录文件无法读取，已暂停烧写"), failed);
    } else if (damagedLinesStand) {
        setTip(QStringLiteral("烧写记录文件有损坏的行，已暂停烧写"), failed);
    } else if (openAlerts > 0) {
        if (alertTip.isEmpty())
            setTip(QStringLiteral("请处理警告后点击确定，再继续烧写"), failed);
        else
            setTip(alertTip, alertTipClass);
    } else if (moveRunning() || (movePending && !moveFailed)) {
        setTip(QStringLiteral("正在存入暂存的烧写记录，请稍候"), QStringLiteral("tip_burning"));
    } else if (movePending && moveFailed) {
        setTip(moveFailureTip, failed);
    } else {
        setTip(stateTipText, stateTipClass);
    }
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
    Q_UNUSED(keyList)
    deviceReady = false;
    if (!savesReachedChip) {
        // Nothing was saved on the chip: the row stays for the next one.
        const QString writeAheadError =
            recordStore->writeAhead() ? recordStore->writeAhead()->errorString() : QString();
        recordStore->abandonBurn();
        if (writeAheadError.isEmpty()) {
            stateTipText = QStringLiteral("烧写失败");
        } else {
            qCritical().noquote() << "Burn stopped before anything was saved on the chip, its records cannot be"
                                  << "written to" << recordStore->writeAheadFilePath() << ":" << writeAheadError;
            stateTipText = QStringLiteral("烧写记录无法写入磁盘，未烧写");
        }
        stateTipClass = QStringLiteral("tip_burn_fail");
        setTip(stateTipText, stateTipClass);
        return;
    }
    // A save reached the chip, which may keep the values: they are recorded
    // like burned ones, so that no other chip receives them.
    qCritical().noquote() << "The chip" << chipId << "may hold the values of the failed burn; set it aside";
    stateTipText = QStringLiteral("烧写失败，设备可能已写入ID，请隔离该设备");
    stateTipClass = QStringLiteral("tip_burn_fail");
    setTip(stateTipText, stateTipClass);
    if (storeBurnRecords(chipId, true))
        emit burnFinished();
    removeBurnedRow();
}

void KeyTab::onBurnSuccess(QString chipId, QList<key_setting>& keyList)
{
    Q_UNUSED(keyList)
    stateTipText = QStringLiteral("烧写成功，请拔出设备");
    stateTipClass = QStringLiteral("tip_burn_success");
    setTip(stateTipText, stateTipClass);
    deviceReady = false;
    if (storeBurnRecords(chipId, false))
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

bool KeyTab::storeBurnRecords(const QString& chipId, bool failedAfterSave)
{
    QString error;
    // A chip that may hold values goes on the set-aside list before its
    // records are committed, so that its alert survives the program.
    const BurnRecordStore::Outcome outcome =
        recordStore->finishBurn(&error, failedAfterSave ? chipId : QString());
    const bool committed = outcome == BurnRecordStore::Outcome::Committed;
    if (committed && (QFileInfo::exists(recordStore->recoveryFilePath())
                      || QFileInfo::exists(recordStore->writeAheadFilePath())))
        startMove(); // records still waiting beside the database go in now
    if (committed && !failedAfterSave)
        return true;
    alertedChips.insert(chipId);

    QStringList values;
    for (const burn_record& record : recordStore->finishedRecords())
        values << record.key_name + QStringLiteral(": ") + record.key_value;
    const QString valueLines = values.isEmpty() ? QStringLiteral("（无）") : values.join(QLatin1Char('\n'));
    QString text = failedAfterSave
        ? QStringLiteral("芯片 %1 烧写失败，但保存命令已发到设备，设备可能已写入以下ID：\n%2\n\n"
                         "请将该设备隔离，不要再次烧写。这些ID值已作为已烧写记录，不会再次使用。")
              .arg(chipId, valueLines)
        : QStringLiteral("芯片 %1 已烧写以下ID：\n%2").arg(chipId, valueLines);
    if (!committed) {
        const QString file = recordStore->keptFilePath();
        qCritical().noquote() << "Burn records of chip" << chipId << "not stored:" << error << "- kept in" << file;
        text += QStringLiteral("\n\n烧写记录未能存入数据库，已暂存到 %1，将在以后的烧写后或程序启动时存入数据库。"
                               "请检查数据库（磁盘空间、文件是否被删除或只读、是否被其他程序占用）。")
                    .arg(file);
    }
    text += QStringLiteral("\n\n点击确定后继续烧写。");
    if (failedAfterSave)
        showSetAsideAlert(text, {chipId}, stateTipText, stateTipClass);
    else
        showBurnAlert(text, false, stateTipText, stateTipClass);
    return committed;
}
