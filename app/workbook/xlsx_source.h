#pragma once

#include "workbook/workbook_source.h"

#include <QHash>
#include <QVector>

#include <memory>
#include <string>

class XlsxPart;
class ZipArchive;

// An .xlsx workbook read straight from its zip: the workbook part and its
// relationships find the first worksheet, whose XML is streamed row by row.
// The used range is gathered while the rows stream; asked for earlier, it
// costs one more pass over the sheet through a second zip handle.
//
// What a file may make it do is bounded: a worksheet part is read up to
// 1 GiB and the shared strings up to 512 MiB (decompressed bytes, whatever
// the zip headers claim), rows must ascend, and cell texts are at most
// 32,767 characters; anything else is a damaged or refused workbook.
class XlsxSource : public WorkbookSource
{
public:
    XlsxSource();
    ~XlsxSource() override;

    bool open(const QString& path, QString* error) override;
    int worksheetCount() const override { return m_worksheetCount; }
    bool openFirstWorksheet(QString* error) override;
    bool usedRange(WorksheetRange* range, QString* error) override;
    bool readRow(WorksheetRow* row, QString* error) override;

private:
    struct Relationship
    {
        QString type;
        QString part;
    };
    using Relationships = QHash<QString, Relationship>;

    // The block of cells with values seen so far.
    struct RangeSeen
    {
        int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
        void add(int row, int column);
        WorksheetRange range() const;
    };

    bool readRelationships(const QString& part, Relationships* rels, QString* error);
    bool findWorkbookPart(QString* part, QString* error);
    bool readWorkbook(const QString& workbookPart, QString* error);
    bool readSharedStrings(const QString& part, QString* error);
    bool scanUsedRange(QString* error);
    bool readNextRow(XlsxPart& part, int* rowNumber, WorksheetRow* row, RangeSeen* seen, QString* error);
    bool readCell(XlsxPart& part, WorksheetRow* row, int* column, bool* hasValue);
    bool readRichText(XlsxPart& part, QString* text);
    bool cellText(XlsxPart& part, const std::string& bytes, QString* text);

    QString m_path;
    std::unique_ptr<ZipArchive> m_zip;
    std::unique_ptr<XlsxPart> m_rows; // the sheet while its rows stream

    int m_worksheetCount = 0;
    QString m_firstWorksheetPart; // empty when the first sheet names no part
    QVector<QString> m_sharedStrings;
    int m_rowNumber = 0;    // number of the last <row> read
    RangeSeen m_rangeSeen;  // of the rows read so far
    bool m_rangeKnown = false;
    WorksheetRange m_range;

    // reused while reading cells, so that a cell costs no allocation of its own
    std::string m_attribute;
    std::string m_type;
    std::string m_value;
    std::string m_text;
};
