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
#include "record_file_worker.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_reminders.h"
#include "shown_text.h"
#include "record_file_index.h"
#include "used_value_lookup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

QWidget* KeyTab::createBurnRow()
{
    // The tip takes the row's width left of the button and wraps there, so
    // that a long one shows whole. The row is two lines high whatever the
    // tip (the longest tips take two), so that a tip changing during a burn
    // does not move the page.
    tipLabel = new QLabel;
    tipLabel->setTextFormat(Qt::PlainText);
    tipLabel->setWordWrap(true);
    // Two lines, measured as the label measures its text.
    tipLabel->setText(QStringLiteral("-\n-"));
    tipLabel->setMinimumHeight(tipLabel->heightForWidth(QWIDGETSIZE_MAX));
    tipLabel->clear();
    setStateTip(QStringLiteral("设备未连接"), QStringLiteral("tip_label_unlink"));
    burnButton = new OrvButton(QStringLiteral("烧写"));
    burnButton->setEnabled(false);
    burnButton->setFixedWidth(100);
    connect(burnButton, &OrvButton::clicked, this, &KeyTab::onBurnPressed);

    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(tipLabel, 1);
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
    stateTip = {text, cls};
}

void KeyTab::checkDevice()
{
    if (coordinator->deferDeviceCheck())
        return; // runs again once the burn has ended

    const QStringList devices = linker->availableDevices();
    // The burned chip is gone: the scan forgets a selected chip that left,
    // also one plugged in again at the same port (it gets a new address).
    if (linker->currentDevice().isEmpty())
        pause.end(BurnPause::End::ChipReplugged);
    if (devices.isEmpty()) {
        linker->clearDevice();
        deviceReady = false;
        // No chip left to re-plug or to burn again after a refusal.
        pause.end(BurnPause::End::ChipReplugged);
        pause.end(BurnPause::End::PressOrChipChange);
        setStateTip(QStringLiteral("设备未连接"), QStringLiteral("tip_label_unlink"));
        updateBurnState();
        return;
    }
    if (!linker->currentDevice().isEmpty())
        return;
    deviceReady = linker->selectDevice(devices.first());
    if (deviceReady) {
        setStateTip(QStringLiteral("设备已连接"), QStringLiteral("tip_label_link"));
        // A new chip: a burn refused for the last one may be asked again,
        // once the set-aside list was found usable (a look, no read).
        pause.end(BurnPause::End::PressOrChipChange);
        DatabaseWaitScope wait;
        checkSetAsideList(true);
    }
    // A chip arriving with auto-burn on tries again what a press would.
    const BurnPause::Control control = pause.decide(deviceReady, !pendingRows.isEmpty(), coordinator->isBurning(),
                                                    AppSettings::getInstance().autoBurn(), stateTip);
    if (control.pressRetries && AppSettings::getInstance().autoBurn()) {
        onBurnPressed();
        return;
    }
    updateBurnState();
}

void KeyTab::updateBurnState()
{
    const BurnPause::Control control = pause.decide(deviceReady, !pendingRows.isEmpty(), coordinator->isBurning(),
                                                    AppSettings::getInstance().autoBurn(), stateTip);
    burnButton->setEnabled(control.buttonEnabled);
    if (control.keepTip)
        return; // the burn's own progress shows
    setTip(control.tip.text, control.tip.cls);
    if (control.autoBurnStarts)
        startBurn();
}

void KeyTab::onBurnPressed()
{
    if (coordinator->isBurning())
        return;
    const BurnPause::Control control = pause.decide(deviceReady, !pendingRows.isEmpty(), false,
                                                    AppSettings::getInstance().autoBurn(), stateTip);
    // The press waits 2 s in all for locks held elsewhere, its burn's
    // included.
    DatabaseWaitScope wait;
    // The set-aside list must be usable before every burn: a look at its
    // type and access, no read.
    checkSetAsideList(true);
    if (pause.isPaused() && control.pressRetries) {
        pause.end(BurnPause::End::PressOrChipChange);
        if (pause.has(BurnPause::Reason::MoveFailed) || pause.has(BurnPause::Reason::FileUnusable, recordFilePath(0))
            || pause.has(BurnPause::Reason::FileUnusable, recordFilePath(1))) {
            // Records waiting beside the database go in first, and the
            // record files are read again; the burn follows.
            burnAfterMove = true;
            reopenDatabaseIfReadOnly(); // else the move's connection shares a read-only one's map
            startMove();
            return;
        }
        if (pause.has(BurnPause::Reason::DamagedLines)) {
            // Read again on the file thread: mended, the burn follows.
            pause.set(BurnPause::Reason::ReadingRecordFiles);
            burnAfterRead = true;
            readRecordFiles();
            updateBurnState();
            return;
        }
    }
    startBurn();
}

void KeyTab::startBurn()
{
    if (coordinator->isBurning() || pause.isPaused() || !deviceReady || pendingRows.isEmpty()) {
        updateBurnState();
        return;
    }
    // The chip is touched only once the database holds its write lock for
    // this burn and the ID settings were read inside it.
    QList<key_setting> settings;
    QString error;
    burnButton->setEnabled(false);
    // The operator sees that the burn waits for the database before it does.
    setTip(QStringLiteral("正在等待数据库..."), QStringLiteral("tip_burning"));
    // The label takes the width of its new text before it paints, or the
    // text would show cut to the width of the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    tipLabel->repaint();
    DatabaseWaitScope wait; // the start of a burn waits 2 s in all
    if (!reopenDatabaseIfReadOnly()) {
        burnAfterMove = true; // the connections open again once the move has ended
        updateBurnState();
        return;
    }
    // Under the write lock only the record files' keys are taken: a file
    // that changed since it was read is read on the file thread, and the
    // burn follows once it is.
    UsedValueLookup::CachedOnlyScope readFilesOnly;
    if (!recordStore->beginBurn(&settings, &error)) {
        if (readFilesOnly.missed()) {
            pause.set(BurnPause::Reason::ReadingRecordFiles);
            burnAfterRead = true;
            readRecordFiles();
            updateBurnState();
            return;
        }
        if (recordStore->lastFileProblem() != RecoveryFile::FileProblem::None
            && recordStore->lastFileProblem() != RecoveryFile::FileProblem::Locked) {
            qCritical().noquote() << "Burn not started:" << error;
            showFileProblem(recordStore->lastProblemPath(), recordStore->lastFileProblem(), error);
            return;
        }
        refuseBurn(error, recordStore->lastError());
        return;
    }
    if (recordStore->damagedLineCount() > 0) {
        const QVector<std::shared_ptr<const RecordFileIndex>> files = recordStore->recordFiles();
        recordStore->abandonBurn();
        reviewRecordFiles(files);
        updateBurnState();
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
    if (!coordinator->startBurn(thread)) {
        delete thread;
        recordStore->abandonBurn();
        updateBurnState();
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
        QStringList logged;
        for (const QString& value : qAsConst(*shownRow))
            logged << ShownText::cut(value, ShownText::alertItemChars);
        qWarning() << "Row skipped, the value of unique ID" << usedValue << "was burned already:" << logged;
        if (pendingRows.isEmpty() || pendingRows.first() != *shownRow) {
            recordStore->abandonBurn();
            updateDataView();
            updateBurnState();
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

// Nothing reached the chip and the chip stays ready: "烧写" tries again
// (automatic burning waits for a press or another chip). The tip tells a
// busy database (press again) from one that cannot take records and from
// record files that cannot be read.
void KeyTab::refuseBurn(const QString& reason, const DatabaseError& error)
{
    QString tip;
    if (error.isError()) {
        qCritical().noquote() << "Burn not started, the database cannot take its records:" << reason;
        tip = error.errorClass() == DatabaseError::Busy ? QStringLiteral("数据库被其他程序占用，请再按烧写")
                                                        : error.tipText() + QStringLiteral("，未烧写");
    } else {
        qCritical().noquote() << "Burn not started, the burn records beside the database cannot be read:" << reason;
        // A lock that another program holds passes: pressing again may do.
        tip = recordStore->lastFileProblem() == RecoveryFile::FileProblem::Locked
            ? QStringLiteral("烧写记录文件被其他程序锁定，请再按烧写")
            : QStringLiteral("烧写记录文件无法读取，未烧写");
    }
    pause.set(BurnPause::Reason::BurnRefused, QString(), {tip, QStringLiteral("tip_burn_fail")});
    updateBurnState();
}

void KeyTab::onCheckDeviceStatus()
{
    tipLabel->setText(QStringLiteral("正在检查设备启动状态"));
}

void KeyTab::onBurnStart()
{
    setTip(QStringLiteral("正在烧写，请勿拔出设备..."), QStringLiteral("tip_burning"));
}

void KeyTab::needReplug()
{
    pause.set(BurnPause::Reason::ReplugNeeded);
}

void KeyTab::onBurnFailed(QString chipId, QList<key_setting>& keyList, bool savesReachedChip)
{
    Q_UNUSED(keyList)
    if (!savesReachedChip) {
        // Nothing was saved on the chip: the row stays for the next one.
        const QString writeAheadError =
            recordStore->writeAhead() ? recordStore->writeAhead()->errorString() : QString();
        DatabaseWaitScope settle;
        recordStore->abandonBurn();
        if (writeAheadError.isEmpty()) {
            setStateTip(QStringLiteral("烧写失败"), QStringLiteral("tip_burn_fail"));
            needReplug();
        } else {
            // The chip was not written: once the disk or the folder takes
            // the records, a press burns it as it is.
            qCritical().noquote() << "Burn stopped before anything was saved on the chip, its records cannot be"
                                  << "written to" << recordStore->writeAheadFilePath() << ":" << writeAheadError;
            pause.set(BurnPause::Reason::BurnRefused, QString(),
                      {QStringLiteral("烧写记录无法写入磁盘，未烧写，请处理后再按烧写"),
                       QStringLiteral("tip_burn_fail")});
        }
        return;
    }
    // A save reached the chip, which may keep the values: they are recorded
    // like burned ones, so that no other chip receives them.
    qCritical().noquote() << "The chip" << chipId << "may hold the values of the failed burn; set it aside";
    setStateTip(QStringLiteral("烧写失败，设备可能已写入ID，请隔离该设备"), QStringLiteral("tip_burn_fail"));
    needReplug();
    setTip(stateTip.text, stateTip.cls);
    if (storeBurnRecords(chipId, true))
        emit burnFinished();
    removeBurnedRow();
}

void KeyTab::onBurnSuccess(QString chipId, QList<key_setting>& keyList)
{
    Q_UNUSED(keyList)
    setStateTip(QStringLiteral("烧写成功，请拔出设备"), QStringLiteral("tip_burn_success"));
    needReplug();
    setTip(stateTip.text, stateTip.cls);
    if (storeBurnRecords(chipId, false))
        emit burnFinished();
    removeBurnedRow();
}

// The burned row, wherever it stands now: the data source may have been
// changed or reloaded while the burn ran, and removing another row would
// lose a row never burned and keep a burned one.
void KeyTab::removeBurnedRow()
{
    // A load waiting for the record files replaces the rows once it is
    // done: it leaves this row out then.
    if (pendingLoad)
        rowsBurnedDuringLoad << burningRow;
    const int burned = pendingRows.indexOf(burningRow);
    if (burned >= 0)
        pendingRows.removeAt(burned);
    updateDataView();
}

bool KeyTab::storeBurnRecords(const QString& chipId, bool failedAfterSave)
{
    // Every step of settling on this thread, locks of the files and the
    // database, waits 2 s in all; what is not settled by then moves later.
    DatabaseWaitScope settle;
    QString error;
    // A chip that may hold values goes on the set-aside list before its
    // records are committed, so that its alert survives the program. When
    // the list cannot take it, the records are committed all the same and
    // the add is tried again until it succeeds; burning waits for that.
    bool listed = true;
    if (failedAfterSave) {
        reminders->awaitAdd(chipId);
        listed = checkSetAsideList(false);
    }
    const BurnRecordStore::Outcome outcome = recordStore->finishBurn(&error);
    const bool committed = outcome == BurnRecordStore::Outcome::Committed;
    if (committed && (QFileInfo::exists(recordStore->recoveryFilePath())
                      || QFileInfo::exists(recordStore->writeAheadFilePath())))
        startMove(); // records still waiting beside the database go in now
    if (committed && !failedAfterSave)
        return true;

    QStringList values;
    for (const burn_record& record : recordStore->finishedRecords())
        values << ShownText::cut(record.key_name, ShownText::alertItemChars) + QStringLiteral(": ")
                + ShownText::cut(record.key_value, ShownText::alertItemChars);
    const QString valueLines = values.isEmpty() ? QStringLiteral("（无）") : values.join(QLatin1Char('\n'));
    QString text = failedAfterSave
        ? QStringLiteral("芯片 %1 烧写失败，但保存命令已发到设备，设备可能已写入以下ID：\n%2\n\n"
                         "请将该设备隔离，不要再次烧写。这些ID值已作为已烧写记录，不会再次使用。")
              .arg(chipId, valueLines)
        : QStringLiteral("芯片 %1 已烧写以下ID：\n%2").arg(chipId, valueLines);
    if (recordStore->hasStrandedRecords() && !retryTimer->isActive())
        scheduleRetry(); // they leave the write-ahead file once the recovery file takes them
    if (!committed) {
        const QString file = recordStore->keptFilePath();
        qCritical().noquote() << "Burn records of chip" << chipId << "not stored:" << error << "- kept in" << file;
        text += QStringLiteral("\n\n烧写记录未能存入数据库，已暂存到 %1，将在以后的烧写后或程序启动时存入数据库。"
                               "请检查数据库（磁盘空间、文件是否被删除或只读、是否被其他程序占用）。")
                    .arg(file);
    }
    // With the list unusable, "确定" acknowledges the chip and burning
    // waits for the list: the alert says so, and only so.
    if (failedAfterSave && !listed)
        text += QStringLiteral("\n\n隔离提醒未能保存到 %1（%2），程序停止后不会再次提示该芯片。"
                               "点击确定即确认已隔离该设备；在该文件恢复为可写入之前，烧写保持暂停。")
                    .arg(SetAsideList::pathIn(recordStore->folder()),
                         RecoveryFile::problemText(setAsideListProblem));
    else
        text += QStringLiteral("\n\n点击确定后继续烧写。");
    if (failedAfterSave) {
        // An alert saying that the list cannot be written tells that too.
        QList<AlertCauses::Cause> causes;
        if (!listed)
            causes << unusableFileCause(SetAsideList::pathIn(recordStore->folder()));
        showSetAsideAlert(text, {chipId}, SetAsideList::Coverage(), stateTip.text, stateTip.cls, causes);
    } else {
        // Its records move in later without naming it again.
        reminders->chipTold(chipId);
        showBurnAlert(text, false, stateTip.text, stateTip.cls);
    }
    return committed;
}
