#pragma once

#include "burn_record.h"

#include <QString>
#include <QWidget>

class OrvButton;
class OrvComboBox;
class OrvLineEdit;
class QTableWidget;

// The burn records page: the recorded burns in a read-only table, filtered
// by ID name and a search text, newest first, and their export to a new
// .xlsx workbook.
class RecordTab : public QWidget
{
    Q_OBJECT

public:
    explicit RecordTab(QWidget* parent = nullptr);
    ~RecordTab() override;

    // Writes the shown table (header row, then one text row per table row in
    // the table's current order) into a new workbook at path. False when the
    // workbook could not be made or saved; nothing is left at path then.
    bool exportToExcel(const QString& path);

    void setRecordRow(int row, const burn_record& record);

public slots:
    void searchRecords();
    void updateKeyNameFilter();
    void onExportClicked();

protected:
    // Asks the operator where to export, starting at the proposal; empty
    // when cancelled. A seam so that tests answer without a modal dialog.
    virtual QString askExportPath(const QString& proposal);

private:
    void createTable();
    QWidget* createToolBar();
    void fillTable(const QList<burn_record>& records);
    void setRecordRow(int row, const QString& chipText, const burn_record& record, const QString& timeText);

    QTableWidget* m_table = nullptr;
    OrvComboBox* m_keyNameFilter = nullptr;
    OrvLineEdit* m_searchEdit = nullptr;
    OrvButton* m_searchButton = nullptr;
    OrvButton* m_exportButton = nullptr;
};

// The folder part of a path: the text before its last "/" (D:/data/list.txt
// gives D:/data); the path itself when it ends with "/"; the working
// directory when it holds no "/".
QString parentDirPath(const QString& path);

// The path when it names an existing directory, else the working directory.
QString validDirPath(const QString& path);
