#pragma once

#include "key_setting.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class BurnCoordinator;
class OrvButton;
class OrvCheckBox;
class OrvComboBox;
class OrvLinker;
class OrvThread;
class QFormLayout;
class QLabel;

// The ID burn page: loads a data source (a text file or a workbook) into the
// pending rows, shows the next row and the usable count, follows the device
// through the device link, and burns the next row into a ready chip by
// button or automatically, storing a burn record for every written ID.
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
    void loadTxtFile(const QString& path);
    void loadExcelFile(const QString& path);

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

    void updateBurnState();
    void startBurn();
    void setTip(const QString& text, const QString& cls);
    void showUnlinkTip();
    void onCheckDeviceStatus();
    void onBurnStart();
    void onBurnFailed();
    void onBurnSuccess(QString chipId, QList<key_setting>& keyList);
    void addBurnRecord(const QString& chipId, const QString& keyName, const QString& keyValue);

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

    friend class KeyTabProbe; // tests look at the widgets
};
