// The ID burn page's loads of a data source. The source is read and its rows
// checked against the database and the records of the record files on the
// window's thread, with the record files' indexes as the file thread last
// read them; where a file changed since, it is read there again first. The
// values of the rows' unique IDs are then searched in the damaged lines of
// the record files on the file thread (MentionedRows). The load goes on
// from each step's callback: the window stays live, and a settings change
// meanwhile cancels it.
#include "key_tab.h"

#include "app_settings.h"
#include "burn_record_store.h"
#include "key_tab_data_source.h"
#include "mentioned_rows.h"
#include "orv_button.h"
#include "orv_combo_box.h"
#include "orv_elided_label.h"
#include "record_file_index.h"
#include "record_file_worker.h"
#include "text_data_source.h"
#include "used_value_lookup.h"
#include "workbook_data_source.h"

#include <QDebug>

namespace {

// A file that changed under each of this many runs keeps changing.
constexpr int loadRuns = 3;
// The key of the load's own pause while it waits for the file thread.
const QString loadKey = QStringLiteral("load");

quint64 nextLoadNumber()
{
    static quint64 loads = 0;
    return ++loads;
}

} // namespace

void KeyTab::onOpenFileClicked()
{
    if (pendingLoad)
        return; // its button is disabled meanwhile
    const bool excel = sourceTypeBox->currentData(Qt::UserRole).toInt() == sourceTypeExcel;
    const QString path = excel
        ? askDataFilePath(QStringLiteral("选择excel文件"), AppSettings::getInstance().currentPath(),
                          QStringLiteral("excel文件(*.xls *.xlsx)"))
        : askDataFilePath(QStringLiteral("选择txt文件"), AppSettings::getInstance().currentPath(),
                          QStringLiteral("txt文件(*.txt)"));
    if (path.isEmpty())
        return;
    qDebug().noquote() << "Open data source file:" << path;
    AppSettings::getInstance().setCurrentPath(path);
    startLoad(excel, path);
}

bool KeyTab::loadTxtFile(const QString& path)
{
    return startLoad(false, path);
}

bool KeyTab::loadExcelFile(const QString& path)
{
    return startLoad(true, path);
}

bool KeyTab::startLoad(bool excel, const QString& path)
{
    if (pendingLoad) {
        qWarning().noquote() << "Data source" << path << "not loaded: another load is under way";
        return false;
    }
    pendingLoad = std::make_unique<PendingLoad>();
    PendingLoad& load = *pendingLoad;
    load.excel = excel;
    load.path = path;
    load.number = nextLoadNumber();
    load.shownPath = pathLabel->text();
    load.shownToolTip = pathLabel->toolTip();
    pathLabel->setText(path);
    pathLabel->setToolTip(path);
    setLoadControlsEnabled(false);
    // The load waits 2 s in all for locks that others hold, the database's
    // and the record files', over all its steps. Waiting for the file
    // thread is a pause, no wait: no scope stays open across it.
    loadBudget.reset();
    bool settingsRead = false;
    {
        DatabaseWaitScope wait(loadBudget);
        settingsRead = readUsedSettings(&load.settings);
    }
    if (!settingsRead) {
        finishLoad(false);
        return false;
    }
    runLoad();
    return pendingLoad || lastLoadSucceeded;
}

void KeyTab::runLoad()
{
    PendingLoad& load = *pendingLoad;
    ++load.runs;
    load.waitsForReader = false;
    QList<QStringList> rows;
    bool loaded = false;
    bool missed = false;
    QVector<std::shared_ptr<const RecordFileIndex>> files;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    QString problemPath;
    QString error;
    {
        DatabaseWaitScope wait(loadBudget);
        UsedValueLookup::CachedOnlyScope readFilesOnly;
        BurnedValueCheck burned(load.settings, valuesInUse(), UsedValueLookup::DamagedLines::Skipped);
        loaded = load.excel ? readWorkbookDataSource(load.path, burned, &rows)
                            : readTextDataSource(load.path, burned, &rows);
        missed = readFilesOnly.missed();
        files = burned.lookup().files();
        problem = burned.lookup().fileProblem();
        problemPath = burned.lookup().problemPath();
        error = burned.lookup().errorString();
    }
    if (missed) {
        if (load.runs >= loadRuns) {
            qCritical().noquote() << "Can not check the values against the burn records: the files beside the"
                                  << "database keep changing";
            finishLoad(false);
            return;
        }
        // Read there again; the load runs again once they are.
        load.waitsForReader = true;
        pause.set(BurnPause::Reason::ReadingRecordFiles, loadKey);
        readRecordFiles();
        updateBurnState();
        return;
    }
    // What stands wrong in the record files is told now, also when the
    // rows could not be read for it.
    if (problem == RecoveryFile::FileProblem::Locked)
        noteLockedFile(problemPath);
    else if (problem != RecoveryFile::FileProblem::None && problem != RecoveryFile::FileProblem::Io)
        showFileProblem(problemPath, problem, error);
    reviewRecordFiles(files);
    if (!loaded) {
        finishLoad(false);
        return;
    }
    QVector<std::shared_ptr<const RecordFileIndex>> damaged;
    for (const auto& file : qAsConst(files)) {
        if (file->damagedLineCount() > 0)
            damaged << file;
    }
    if (damaged.isEmpty() || rows.isEmpty()) {
        finishLoad(true, rows);
        return;
    }
    searchDamagedLines(rows, damaged);
}

// A value anywhere in a damaged line counts as burned: the rows holding one
// in a unique ID stay out. The rows go to the file thread as they stand
// (shared, not copied); it answers with the rows that stay.
void KeyTab::searchDamagedLines(const QList<QStringList>& rows,
                                const QVector<std::shared_ptr<const RecordFileIndex>>& damaged)
{
    QVector<int> uniqueColumns;
    for (int column = 0; column < pendingLoad->settings.size(); ++column) {
        if (pendingLoad->settings.at(column).is_unique == 1)
            uniqueColumns << column;
    }
    pause.set(BurnPause::Reason::ReadingRecordFiles, loadKey);
    updateBurnState();
    auto searched = std::make_shared<MentionedRows::Result>();
    const std::atomic_bool* stop = fileWorker->stopFlag();
    const quint64 number = pendingLoad->number;
    fileWorker->post(
        [rows, uniqueColumns, damaged, searched, stop] {
            *searched = MentionedRows::search(rows, uniqueColumns, damaged, stop);
        },
        this,
        [this, searched, number] {
            if (!pendingLoad || pendingLoad->number != number || !searched->complete)
                return; // cancelled
            finishLoad(true, searched->kept);
        },
        RecordFileWorker::WhenStopped::Skip);
}

void KeyTab::finishLoad(bool loaded, const QList<QStringList>& rows)
{
    const std::unique_ptr<PendingLoad> load = std::move(pendingLoad);
    pause.end(BurnPause::End::FilesRead, loadKey);
    setLoadControlsEnabled(true);
    if (loaded) {
        // A burn that ended while the load waited took its row from the
        // rows pending before: it stays out of the new ones.
        QList<QStringList> kept = rows;
        for (const QStringList& burned : qAsConst(rowsBurnedDuringLoad)) {
            const int index = kept.indexOf(burned);
            if (index >= 0)
                kept.removeAt(index);
        }
        pendingRows = kept;
    } else {
        // The rows still pending come from the file shown before.
        pathLabel->setText(load->shownPath);
        pathLabel->setToolTip(load->shownToolTip);
    }
    rowsBurnedDuringLoad.clear();
    lastLoadSucceeded = loaded;
    updateDataView();
    updateBurnState();
    emit loadFinished(loaded);
}

void KeyTab::cancelLoad()
{
    if (!pendingLoad)
        return;
    qWarning().noquote() << "Loading" << pendingLoad->path << "cancelled: the ID settings changed";
    pendingLoad.reset();
    pause.end(BurnPause::End::FilesRead, loadKey);
    rowsBurnedDuringLoad.clear();
    setLoadControlsEnabled(true);
}

void KeyTab::setLoadControlsEnabled(bool enabled)
{
    openButton->setEnabled(enabled);
    sourceTypeBox->setEnabled(enabled);
}
