#pragma once

#include "alert_causes.h"
#include "burn_pause.h"
#include "burn_record.h"
#include "database_wait.h"
#include "key_setting.h"
#include "recovery_file.h"
#include "set_aside_list.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class BurnCoordinator;
class DatabaseError;
class BurnRecordStore;
class OrvDialog;
class OrvButton;
class OrvCheckBox;
class OrvComboBox;
class OrvLinker;
class OrvThread;
class RecordFileWorker;
class RecordMover;
class RecordFileIndex;
class SetAsideReminders;
struct DamagedRecordLine;
struct RecordMoveResult;
struct RefusedRecord;
class QFormLayout;
class QLabel;
class QTimer;

// The ID burn page: loads a data source (a text file or a workbook) into the
// pending rows, shows the next row and the usable count, follows the device
// through the device link, and burns the next row into a ready chip by
// button or automatically, storing a burn record for every written ID.
//
// A burn starts only once the burn-record store holds the database's write
// lock; the burn thread writes its records ahead before the chip saves
// anything, and they are committed together afterwards. Whenever values may
// be on a chip without a record in the database (the records were kept in a
// file, a save reached the chip before the burn failed, or a burn was cut
// off when the program stopped) or a record file holds a damaged line, the
// page alerts the operator and burns nothing more until the alert is
// acknowledged. Records waiting in the files move into the database after
// the window is shown, on a thread of their own; a burn waits for that.
class KeyTab : public QWidget
{
    Q_OBJECT

public:
    explicit KeyTab(QWidget* parent = nullptr);
    ~KeyTab() override; // waits for a running burn

    // The device check, run on every notice that the set of devices changed.
    void checkDevice();
    // Rebuilds the value rows from the used ID settings; the rows are emptied.
    void refreshKeySettings();
    // Loads the data source into the pending rows. False when it failed at
    // once (the pending rows stay then); else the rows are in, or follow once
    // the record files were read and searched on the file thread
    // (loadFinished). One load at a time; a settings change cancels it.
    bool loadTxtFile(const QString& path);
    bool loadExcelFile(const QString& path);

signals:
    // Once per successful burn, after its records were stored.
    void burnFinished();
    // A load ended: its rows are in (loaded), or the rows pending before
    // stay. Not emitted for a load that a settings change cancelled.
    void loadFinished(bool loaded);

protected:
    // Asks the operator for a data file; empty when cancelled. A seam so
    // that tests answer without a modal dialog.
    virtual QString askDataFilePath(const QString& title, const QString& startPath, const QString& filter);

private:
    static constexpr int sourceTypeExcel = 2; // the source box's data of "Excel文件"

    QWidget* createBurnArea();
    QWidget* createSourceArea();
    QWidget* createPathRow();
    QWidget* createOptionArea();
    QWidget* createBurnRow();
    QWidget* createOptionHelp();

    void onSourceTypeChanged(int oldIndex, int curIndex);
    void onOpenFileClicked();
    // A load: the source read and its rows checked on the window thread
    // against the database and the records of the record files; the values
    // of its unique IDs searched in the damaged lines on the file thread.
    struct PendingLoad {
        bool excel = false;
        QString path;
        QString shownPath, shownToolTip; // the path label before: shown again when the load fails
        QList<key_setting> settings;     // the used IDs as the load read them
        int runs = 0;
        bool waitsForReader = false;     // a record file changed: read again on the file thread
        quint64 number = 0;              // tells its search from a later load's
    };
    bool startLoad(bool excel, const QString& path);
    void runLoad();
    void searchDamagedLines(const QList<QStringList>& rows,
                            const QVector<std::shared_ptr<const RecordFileIndex>>& damaged);
    void finishLoad(bool loaded, const QList<QStringList>& rows = {});
    void cancelLoad();
    void setLoadControlsEnabled(bool enabled);
    void updateDataView();
    void clearPathLabel();
    bool readUsedSettings(QList<key_setting>* settings);

    // Shows what the pause state, the device and the rows decide (the tip
    // and the button) and, with auto-burn on, starts a burn when nothing
    // holds it.
    void updateBurnState();
    // "烧写" pressed (or, with auto-burn on, a chip arrived): what the press
    // retries (a failed move, a file checked again, a refused burn) goes
    // first; a burn follows once nothing holds it.
    void onBurnPressed();
    void startBurn();
    // Before a burn or a move: when a connection to the database may be
    // unable to write and the files can be written now, every connection
    // opens again (the pages' one too). False, with nothing done, while a
    // move runs: the caller waits for its end.
    bool reopenDatabaseIfReadOnly();
    void setTip(const QString& text, const QString& cls);
    // The tip shown when nothing pauses burning: the device state or the
    // last burn's outcome.
    void setStateTip(const QString& text, const QString& cls);
    void onCheckDeviceStatus();
    void onBurnStart();
    void onBurnFailed(QString chipId, QList<key_setting>& keyList, bool savesReachedChip);
    void onBurnSuccess(QString chipId, QList<key_setting>& keyList);
    // The chip was written (or a save reached it): the next burn needs it
    // re-plugged.
    void needReplug();

    void startMove();
    void onMoveFinished(const RecordMoveResult& result);
    void reportMoveFailure(const RecordMoveResult& result);
    // What stands paused and can be tried again without the operator: a
    // failed move, the set-aside list that could not be written.
    void retryPausedWork();
    void scheduleRetry();
    // The record files as read (the write-ahead file's index, then the
    // recovery file's): what stands damaged pauses burning, and damage not
    // yet answered in this run is told in an alert.
    void reviewRecordFiles(const QVector<std::shared_ptr<const RecordFileIndex>>& files);
    QString recordFilePath(int index) const;
    void showDamagedLines(const QStringList& paths, const QVector<std::shared_ptr<const RecordFileIndex>>& files);
    // A lock that another program holds on a file beside the database:
    // burning pauses with a tip naming it until a read on the file thread
    // (the retry, a press) gets through.
    void noteLockedFile(const QString& path);
    void showRefusedRecords(const QList<RefusedRecord>& records, int count);
    // A file beside the database that cannot be used: burning pauses until
    // it can, with a tip naming it. It is told in an alert unless an alert
    // of this run told it already and no check found it usable since.
    void showFileProblem(const QString& path, RecoveryFile::FileProblem problem, const QString& error);
    // A check found the file usable: its pause ends, and a later failure
    // of it is told anew.
    void fileFoundUsable(const QString& path);
    // What an alert tells of a file beside the database that cannot be used.
    static AlertCauses::Cause unusableFileCause(const QString& path);
    // Whether the set-aside list can be written now, and the chips that it
    // could not take added; a problem pauses burning (`alert`: and is told).
    bool checkSetAsideList(bool alert);
    bool prepareBurnList(const QList<key_setting>& settings, QList<key_setting>* burnList, QStringList* shownRow);
    void refuseBurn(const QString& reason, const DatabaseError& error);
    // Stores the records of a burn whose values are on the chip (or may
    // be) and tells the operator when the database did not take them.
    // True when they are in the database.
    bool storeBurnRecords(const QString& chipId, bool failedAfterSave);
    void removeBurnedRow();
    // Returns the alert (null while closing or when it pauses until a
    // restart). `tip` (of class `tipClass`): shown while the alert is open,
    // in place of the general request to answer it. `causes`: what it
    // tells, told no more once answered (AlertCauses).
    OrvDialog* showBurnAlert(const QString& text, bool untilRestart, const QString& tip = QString(),
                             const QString& tipClass = QString(), bool onlyByButton = false,
                             const QList<AlertCauses::Cause>& causes = {});
    // An alert naming chips to set aside (`coverage`: the list as read, for
    // the start's alert); what it covers leaves the set-aside list once the
    // operator pressed "确定" (nothing else closes it).
    void showSetAsideAlert(const QString& text, const QStringList& chips,
                           const SetAsideList::Coverage& coverage = SetAsideList::Coverage(),
                           const QString& tip = QString(), const QString& tipClass = QString(),
                           const QList<AlertCauses::Cause>& causes = {});
    void takeOffSetAsideList(const SetAsideList::Coverage& covered, bool firstTry);
    void readSetAsideListAtStart();
    void showSetAsideListAtStart(const SetAsideList::Contents& contents);
    void showInterruptedChips(const RecordMoveResult& result);
    static QString unusableListTip();
    void readRecordFiles();
    void reportUnusableDatabase();

    OrvLinker* linker = nullptr;
    OrvThread* burnThread = nullptr; // the most recent burn; owned by the coordinator
    QList<QStringList> pendingRows;
    bool deviceReady = false; // a chip is selected and was probed
    QFormLayout* formLayout = nullptr;
    OrvComboBox* sourceTypeBox = nullptr;
    QList<QLabel*> valueLabels;
    QLabel* pathLabel = nullptr;
    OrvButton* openButton = nullptr;
    QLabel* countLabel = nullptr;
    OrvCheckBox* erasureBox = nullptr;
    OrvCheckBox* autoBurnBox = nullptr;
    OrvCheckBox* lockBox = nullptr;
    QLabel* tipLabel = nullptr;
    OrvButton* burnButton = nullptr;

    // Keeps device checks off the chip while a burn runs; owns burn threads.
    BurnCoordinator* coordinator = nullptr;
    // The row the running burn writes; success removes this row.
    QStringList burningRow;
    // The IDs that burn writes. An import counts them as used until the
    // burn's records are settled, as BurnedValueCheck describes.
    QList<key_setting> burningKeys;
    QList<key_setting> valuesInUse() const;

    BurnRecordStore* recordStore = nullptr;
    RecordMover* recordMover = nullptr;
    // Everything that holds burning, with its tip.
    BurnPause pause;
    BurnPause::Tip stateTip;      // the tip when nothing pauses burning
    bool burnAfterMove = false;   // "烧写" was pressed while records moved in
    bool moveAgain = false;       // asked for while a move ran
    QString moveFailureLogged;    // the reason last logged, so that retries log changes only
    QTimer* retryTimer = nullptr;
    int retryDelayMs = 0;
    // What this run knows of the set-aside list's lines and the alerts
    // naming them; the mover asks it too.
    std::shared_ptr<SetAsideReminders> reminders;
    RecoveryFile::FileProblem setAsideListProblem = RecoveryFile::FileProblem::None; // why it could not be written
    // What the alerts told (files that cannot be used, damaged lines,
    // refused records): told no more once answered.
    AlertCauses alertCauses;
    QPointer<OrvDialog> damagedLinesAlert;
    // The thread that reads and rewrites the files beside the database.
    RecordFileWorker* fileWorker = nullptr;
    // The set-aside list's removals, on a thread of their own: "确定" is
    // never queued behind a read of the record files.
    RecordFileWorker* listWorker = nullptr;
    int recordFileReads = 0;           // reads of the record files posted and not yet done
    bool readRecordFilesAgain = false; // asked for while one ran
    bool burnAfterRead = false;        // a burn waits for that read
    std::unique_ptr<PendingLoad> pendingLoad; // a load under way
    DatabaseWaitBudget loadBudget;            // its 2 s for locks, across its steps
    bool lastLoadSucceeded = false;
    QList<QStringList> rowsBurnedDuringLoad; // burned while it waited

    friend class KeyTabProbe; // tests look at the widgets
};
