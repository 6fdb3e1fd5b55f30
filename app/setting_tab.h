#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class DatabaseError;
class OrvButton;
class OrvCheckBox;
class OrvDialog;
class OrvLineEdit;
class QButtonGroup;
class QLayout;
struct key_setting;

// The ID settings page: every ID setting as a row with its name, type,
// unique mark and selected state; adding and editing an ID in a dialog,
// deleting the checked IDs and marking them selected or not selected.
class SettingTab : public QWidget
{
    Q_OBJECT

public:
    explicit SettingTab(QWidget* parent = nullptr);
    ~SettingTab() override;

    // How the page learns that a burn of this program runs: that burn holds
    // the database's write lock until it ends, so a change is refused at
    // once instead of waiting for the lock in vain.
    void setOwnBurnCheck(std::function<bool()> burnRunning);

signals:
    // A change reached the database: a save, a delete, a select or deselect.
    void keySettingUpdated();

public slots:
    void updateKeyList();
    void showEditDialog();
    void onAddClicked();
    void onEditClicked(int id);
    void onSaveClicked();
    void onSelectAllClicked(bool checked);
    void onDeleteClicked();
    void setKeysUsed(bool used);
    void onSelectClicked();
    void onDeselectClicked();

private:
    QWidget* createKeyArea();
    QWidget* createToolBar();
    QWidget* createNoticeBox();
    QWidget* createTypeGroup();
    QWidget* createUniqueGroup();
    QWidget* createKeyRow(const key_setting& setting);
    void createEditDialog();
    QList<OrvCheckBox*> rowCheckBoxes() const;
    // Ids of the checked rows, and how many of them are selected IDs.
    QList<int> checkedIds(int* usedCount) const;
    // False, with the operator told, when the change would leave no
    // selected ID (usedCount of them unselected or deleted) or the count
    // cannot be read; `failure` names the action in the latter case.
    bool keepsOneSelected(int usedCount, const QString& failure);
    // True, with the operator told, while a burn of this program runs.
    bool refusedDuringBurn();
    // Before a write: connections opened while the database could not be
    // written open again once it can (DatabaseConnections). False, with the
    // operator told that the database is busy (`failure` names the
    // action), while a statement, a move of records or a burn keeps them.
    bool readyToWrite(const QString& failure);
    void alert(const QString& text);
    // An action that the database did not take: the list is read again, so
    // that it shows what the database holds, and the operator told why.
    void failed(const QString& what, const DatabaseError& error);

    std::function<bool()> m_burnRunning;
    int editingId = -1;
    QWidget* m_rows = nullptr;
    OrvCheckBox* m_selectAll = nullptr;
    OrvButton* m_addButton = nullptr;
    OrvButton* m_deleteButton = nullptr;
    OrvButton* m_selectButton = nullptr;
    OrvButton* m_deselectButton = nullptr;
    OrvDialog* m_editDialog = nullptr;
    OrvLineEdit* m_nameEdit = nullptr;
    QButtonGroup* m_typeGroup = nullptr;
    QButtonGroup* m_uniqueGroup = nullptr;
    OrvButton* m_saveButton = nullptr;
    OrvButton* m_cancelButton = nullptr;
};

// Empties a layout: its nested layouts likewise, its widgets deleted at once.
void clearLayout(QLayout* layout);
