#pragma once

#include "workbook/worksheet_row.h"

#include <QString>
#include <QStringList>

// One file format behind WorkbookReader. Calls come in the order open,
// openFirstWorksheet, then readRow until it gives false.
class WorkbookSource
{
public:
    virtual ~WorkbookSource() = default;

    virtual bool open(const QString& path, QString* error) = 0;
    virtual int worksheetCount() const = 0;
    // Finds the first worksheet; rows then stream from the top.
    virtual bool openFirstWorksheet(QString* error) = 0;
    virtual bool usedRange(WorksheetRange* range, QString* error) = 0;
    // The next row that holds a value, in ascending order. False at the end
    // (error left empty) or on a fault (error set).
    virtual bool readRow(WorksheetRow* row, QString* error) = 0;
    // Things the caller should log: values that could not be read.
    virtual QStringList warnings() const { return {}; }
};
