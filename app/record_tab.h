#pragma once

#include "burn_record.h"
#include "key_database.h"

#include <QString>
#include <QWidget>

class BurnRecordModel;
class OrvButton;
class OrvComboBox;
class OrvLineEdit;
class QTableView;

// The burn records page: the recorded burns in a read-only table, filtered
// by ID name and a search text, newest first, and their export to a new
// .xlsx workbook.
//
// The first search runs when the page is first shown (or searched), so that
// start-up does no work that grows with the records. After a burn only the
// records added since the last search or refresh are read, under that
// search's ID name and text, and merged in at their places.
class RecordTab : public QWidget
{
    Q_OBJECT

public:
    explicit RecordTab(QWidget* parent = nullptr);
    ~RecordTab() override;

    // Writes the shown table (header row, then one text row per table row in
    // the table's current order) into a new workbook at path, row by row.
    // False when the workbook could not be made or saved, or the table has
    // more rows than a worksheet holds; nothing is left at path then, and
    // *reason (when given) says why in the operator's words.
    bool exportToExcel(const QString& path, QString* reason = nullptr);

    // Sets the cells of one shown row from a record.
    void setRecordRow(int row, const burn_record& record);

public slots:
    // Lists the records that match the filter and the search text now set.
    void searchRecords();
    // Adds the records stored since the last search or refresh that match
    // the last search, at their places; the rest of the table stays. Before
    // the first search it leaves the table to that search.
    void showNewRecords();
    void updateKeyNameFilter();
    void onExportClicked();

protected:
    // Asks the operator where to export, starting at the proposal; empty
    // when cancelled. The answer carries ".xlsx" when the operator gave no
    // suffix, and the dialog's overwrite question is about that name. A seam
    // so that tests answer without a modal dialog.
    virtual QString askExportPath(const QString& proposal);
    // Records that one export may hold: a worksheet's rows less the header
    // row. A seam so that tests reach it with a small table.
    virtual int exportRecordLimit() const;

    void showEvent(QShowEvent* event) override;

private:
    enum class Listing { None, Shown, Failed };

    void createTable();
    QWidget* createToolBar();
    void listRecords();

    BurnRecordModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    OrvComboBox* m_keyNameFilter = nullptr;
    OrvLineEdit* m_searchEdit = nullptr;
    OrvButton* m_searchButton = nullptr;
    OrvButton* m_exportButton = nullptr;

    // The last search: its conditions, and the highest record id that it and
    // the refreshes since have read.
    Listing m_listing = Listing::None;
    BurnRecordFilter m_listedFilter;
    int m_lastListedId = 0;
};

// The folder part of a path: the text before its last "/" (D:/data/list.txt
// gives D:/data); the path itself when it ends with "/"; the working
// directory when it holds no "/".
QString parentDirPath(const QString& path);

// The path when it names an existing directory, else the working directory.
QString validDirPath(const QString& path);
