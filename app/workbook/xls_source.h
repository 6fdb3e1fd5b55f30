#pragma once

#include "workbook/workbook_source.h"
#include "workbook/xls_reader_process.h"

// An .xls (BIFF) workbook, read by the reader program (FreeXL runs there,
// in a process of its own) and taken from its answer as it streams in.
class XlsSource : public WorkbookSource
{
public:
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
    // The next frame, which must be of one of the given types (a failure
    // frame is always welcome); false with error set otherwise.
    bool nextFrame(XlsReaderProcess::Frame* frame, const char* expected, QString* error);
    bool decodeRow(const QByteArray& payload, WorksheetRow* row, QString* error);

    QString m_path;
    XlsReaderProcess m_reader;
    int m_worksheetCount = 0;
    WorksheetRange m_range;
    int m_lastRowRead = 0;
    bool m_ended = false;
    QStringList m_warnings;
};
