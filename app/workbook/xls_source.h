#pragma once

#include "workbook/workbook_source.h"

// An .xls (BIFF) workbook read through FreeXL. FreeXL loads the selected
// sheet whole; an .xls holds at most 65,536 rows, so that stays small.
class XlsSource : public WorkbookSource
{
public:
    XlsSource() = default;
    ~XlsSource() override;

    bool open(const QString& path, QString* error) override;
    int worksheetCount() const override { return m_worksheetCount; }
    bool openFirstWorksheet(QString* error) override;
    bool usedRange(WorksheetRange* range, QString*) override
    {
        *range = m_range;
        return true;
    }
    bool readRow(WorksheetRow* row, QString* error) override;
    QStringList warnings() const override { return m_warnings; }

private:
    QVariant cellValue(unsigned row, unsigned short column) const; // invalid when empty or unreadable

    QString m_path;
    const void* m_handle = nullptr;
    int m_worksheetCount = 0;
    WorksheetRange m_range;
    int m_nextRow = 0;
    QStringList m_warnings;
};
