#pragma once

#include "burn_pause.h"
#include "burn_record.h"
#include "key_setting.h"
#include "recovery_file.h"
#include "set_aside_list.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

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
class QEventLoop;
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
    // False when the file could not be read; the pending rows stay then.
    bool loadTxtFile(const QString& path);
    bool loadExcelFile(const QString& path);

signals:
    // Once per successful burn, after its records were stored.
    void burnFinished();

protected:
    // Asks the operator for a data file; empty when cancelled. A seam so
    // that tests answer without a modal dialog.
    virtual QString askDataFilePath(const QString& title, const QString& startPath, const QString& filter);

private:
    QWidget* createBurnArea();
    QWidget* createSourceArea();
    QWidget* createPathRow();
    QWidget* createOptionArea();
    QWidget* createBurnRow();
    QWidget* createOptionHelp();

    void onSourceTypeChanged(int oldIndex, int curIndex);
    void onOpenFileClicked();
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
    // `lines`: the first of them; `count`: all.
    void showDamagedLines(const QList<DamagedRecordLine>& lines, int count);
    void showRefusedRecords(const QList<RefusedRecord>& records, int count);
    // A file beside the database that cannot be used: burning pauses until
    // it can (each such file once in an alert, until it is answered).
    void showFileProblem(const QString& path, RecoveryFile::FileProblem problem, const QString& error);
    void clearRecordFileProblems();
    void checkRecordFiles();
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
    // in place of the general request to answer it.
    OrvDialog* showBurnAlert(const QString& text, bool untilRestart, const QString& tip = QString(),
                             const QString& tipClass = QString(), bool onlyByButton = false);
    // An alert naming chips to set aside; what it covers leaves the
    // set-aside list once the operator pressed "确定" (nothing else closes it).
    void showSetAsideAlert(const QString& text, const SetAsideList::Contents& covered, const QString& tip = QString(),
                           const QString& tipClass = QString());
    void takeOffSetAsideList(const SetAsideList::Coverage& covered, bool firstTry);
    void readSetAsideListAtStart();
    // Whether an alert of this run was acknowledged naming the chip.
    bool acknowledged(const QString& chip) const;
    QStringList notYetNamed(const QStringList& chips) const;
    void showSetAsideListAtStart(const SetAsideList::Contents& contents);
    void showInterruptedChips(const RecordMoveResult& result);
    static QString unusableListTip();
    void readRecordFiles();
    bool waitForRecordFiles();
    bool loadWithRecordFiles(const std::function<bool(const QList<key_setting>&)>& load);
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
    // Chips the operator was told about in this run (records kept in a
    // file, or a set-aside alert acknowledged): the mover lists them no more.
    QSet<QString> toldChips;
    // The lines of the list that acknowledged start alerts covered (their
    // chips count as told), and those of the start alert still open.
    QList<SetAsideList::Coverage> acknowledgedLists;
    QMap<QObject*, SetAsideList::Coverage> openListAlerts;
    // Chips of burns that failed after a save, which the set-aside list
    // could not take yet: tried again until it does.
    QStringList chipsAwaitingList;
    RecoveryFile::FileProblem setAsideListProblem = RecoveryFile::FileProblem::None; // why it could not
    // Refused records already shown in this run.
    QSet<QByteArray> refusedShown;
    QPointer<OrvDialog> damagedLinesAlert;
    // The thread that reads and rewrites the files beside the database.
    RecordFileWorker* fileWorker = nullptr;
    // The set-aside list's removals, on a thread of their own: "确定" is
    // never queued behind a read of the record files.
    RecordFileWorker* listWorker = nullptr;
    int recordFileReads = 0;           // reads of the record files posted and not yet done
    bool readRecordFilesAgain = false; // asked for while one ran
    bool burnAfterRead = false;        // a burn waits for that read
    int recordFilesSeen = 0;           // counts the moves that found the files readable
    QEventLoop* recordFilesWait = nullptr; // a load waiting for it
    QList<QStringList> rowsBurnedDuringLoad; // burned while it waited
    QMap<QString, QPointer<OrvDialog>> fileAlerts; // by path

    friend class KeyTabProbe; // tests look at the widgets
};
