#pragma once

#include "workbook/worksheet_row.h"

#include <QString>
#include <QStringList>

#include <memory>

class WorkbookSource;

// Reads the first worksheet of an .xlsx or .xls workbook, recognised by its
// content rather than its file name. Rows stream in order; only the shared
// strings of an .xlsx (or the sheet of an .xls) stay in memory.
//
//   WorkbookReader reader;
//   if (!reader.open(path)) -> errorString()
//   reader.worksheetCount()
//   if (!reader.openFirstWorksheet()) -> errorString()
//   WorksheetRow row;
//   while (reader.readRow(&row)) { row.number, row.cell(1) ... }
//   if (reader.hasError()) -> errorString()
//   reader.usedRange()   // known by now: no further pass over the sheet
class WorkbookReader
{
public:
    WorkbookReader();
    ~WorkbookReader();
    WorkbookReader(const WorkbookReader&) = delete;
    WorkbookReader& operator=(const WorkbookReader&) = delete;

    bool open(const QString& path);
    void close();

    // Worksheets of the workbook (chart sheets not counted); 0 before open.
    int worksheetCount() const;

    bool openFirstWorksheet();

    // The first worksheet's used range. After the last row was read it is
    // known at once; asked for before that, an .xlsx sheet is read through
    // once more (about doubling the time). On a fault: an empty range and
    // hasError().
    WorksheetRange usedRange();

    // Gives the next row holding a value (rows without values are skipped).
    // False at the end of the sheet or on a fault: see hasError().
    bool readRow(WorksheetRow* row);

    bool hasError() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    QStringList warnings() const;

private:
    bool fail(const QString& error);

    std::unique_ptr<WorkbookSource> m_source;
    QString m_error;
    bool m_sheetOpen = false;
    bool m_rowsEnded = false;
};
