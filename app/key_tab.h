#pragma once

#include "burn_record.h"
#include "key_setting.h"
#include "recovery_file.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class BurnCoordinator;
class DatabaseError;
class BurnRecordStore;
class OrvDialog;
class OrvButton;
class OrvCheckBox;
class OrvComboBox;
class OrvLinker;
class OrvThread;
class RecordMover;
struct DamagedRecordLine;
struct RecordMoveResult;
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

    void updateBurnState();
    void startBurn();
    void setTip(const QString& text, const QString& cls);
    // The tip of the page's state: why burning waits and what to do, or,
    // when nothing pauses it, the device state or the last burn's outcome.
    void showStateTip();
    // The tip shown when nothing pauses burning, until the state changes.
    void setStateTip(const QString& text, const QString& cls);
    void onCheckDeviceStatus();
    void onBurnStart();
    void onBurnFailed(QString chipId, QList<key_setting>& keyList, bool savesReachedChip);
    void onBurnSuccess(QString chipId, QList<key_setting>& keyList);

    bool burningPaused() const;
    // Only a failed move of waiting records stands between the operator
    // and a burn: pressing "烧写" (or a chip arriving with auto-burn on)
    // tries the move again.
    bool onlyMoveFailed() const;
    bool moveRunning() const;
    void startMove();
    void onMoveFinished(const RecordMoveResult& result);
    void reportMoveFailure(const RecordMoveResult& result);
    void showDamagedLines(const QList<DamagedRecordLine>& lines);
    void showRecordFileProblem(const QString& path, RecoveryFile::FileProblem problem, const QString& error);
    void checkRecordFiles();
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
                             const QString& tipClass = QString());
    // An alert naming chips to set aside; they leave the set-aside list once
    // the operator acknowledged it.
    void showSetAsideAlert(const QString& text, const QStringList& chips, const QString& tip = QString(),
                           const QString& tipClass = QString());
    void showSetAsideListAtStart();
    void reportUnusableDatabase();

    OrvLinker* linker = nullptr;
    OrvThread* burnThread = nullptr; // the most recent burn; owned by the coordinator
    QList<QStringList> pendingRows;
    bool deviceReady = false;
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
    bool movePending = false;    // the record files must move in before a burn
    bool moveFailed = false;     // the last move failed; it is tried again
    QString moveFailureTip;      // why, for the tip
    QString moveFailureLogged;   // the reason last logged, so that retries log changes only
    QTimer* moveRetryTimer = nullptr;
    int moveRetryDelayMs = 0;
    bool burnRequested = false;  // a burn waits for the move
    QSet<QString> alertedChips;  // chips the operator was told about already
    bool damagedLinesStand = false; // a record file holds a damaged line
    QPointer<OrvDialog> damagedLinesAlert;
    bool recordFileProblem = false; // a record file cannot be read (not a file, no access, too large)
    QPointer<OrvDialog> recordFileAlert;
    int openAlerts = 0;          // alerts that pause burning until acknowledged
    QString alertTip;            // the tip while they are open, when an alert gave one
    QString alertTipClass;
    bool burningBlocked = false; // until a restart: the database is not usable
    QString stateTipText;        // the tip when nothing pauses burning
    QString stateTipClass;
    bool closing = false;

    friend class KeyTabProbe; // tests look at the widgets
};
