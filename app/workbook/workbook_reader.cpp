/*
 * Opens a workbook, picks the source for its format from the file's first bytes and forwards the
 * worksheet and row calls to it. It keeps the first error and whether a sheet is open and whether
 * its rows have ended. open comes before openFirstWorksheet, which comes before usedRange and
 * readRow; open and close reset all of that state.
 */
#include "workbook/workbook_reader.h"

#include "workbook/xls_source.h"
#include "workbook/xlsx_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

enum class Format { Unknown, Xlsx, Xls };

// Recognises the container by its first bytes, so a workbook whose name
// carries the other extension still opens.
Format sniffFormat(const QByteArray& head)
{
    // These are the byte signatures the code maps to each format; any other start gives Unknown,
    // whatever the extension.
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"))
        return Format::Xlsx;
    if (head.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
        return Format::Xls;
    return Format::Unknown;
}

} // namespace

WorkbookReader::WorkbookReader() = default;
WorkbookReader::~WorkbookReader() = default;

bool WorkbookReader::fail(const QString& error)
{
    m_error = error;
    return false;
}

void WorkbookReader::close()
{
    m_source.reset();
    m_error.clear();
    m_sheetOpen = false;
    m_rowsEnded = false;
}

bool WorkbookReader::open(const QString& path)
{
    // Closing first drops the previous source and error, so after a failed open no source is left
    // and worksheetCount() gives 0.
    close();
    const QString shownPath = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("Workbook %1 does not exist").arg(shownPath));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open workbook %1: %2").arg(shownPath, file.errorString()));
    const Format format = sniffFormat(file.read(8));
    file.close();

    switch (format) {
    case Format::Xlsx:
        m_source = std::make_unique<XlsxSource>();
        break;
    case Format::Xls:
        m_source = std::make_unique<XlsSource>();
        break;
    case Format::Unknown:
        return fail(QStringLiteral("%1 is not a workbook (neither .xlsx nor .xls)").arg(shownPath));
    }
    QString error;
    if (!m_source->open(path, &error)) {
        m_source.reset();
        return fail(error);
    }
    return true;
}

int WorkbookReader::worksheetCount() const
{
    return m_source ? m_source->worksheetCount() : 0;
}

bool WorkbookReader::openFirstWorksheet()
{
    if (!m_source)
        return fail(QStringLiteral("No workbook is open"));
    QString error;
    m_rowsEnded = false;
    m_sheetOpen = m_source->openFirstWorksheet(&error);
    // fail is called only when the sheet did not open; it stores the source's error and gives
    // false.
    return m_sheetOpen || fail(error);
}

WorksheetRange WorkbookReader::usedRange()
{
    WorksheetRange range;
    QString error;
    if (!m_sheetOpen)
        fail(QStringLiteral("No worksheet is open"));
    else if (!m_source->usedRange(&range, &error))
        fail(error);
    return range;
}

bool WorkbookReader::readRow(WorksheetRow* row)
{
    // Any stored error, including one left by usedRange, ends reading, so a caller's loop stops at
    // the first fault.
    if (!m_sheetOpen || m_rowsEnded || hasError())
        return false;
    QString error;
    if (m_source->readRow(row, &error))
        return true;
    m_rowsEnded = true;
    // An empty error means the sheet simply ended, and hasError() then stays false.
    if (!error.isEmpty())
        m_error = error;
    return false;
}

QStringList WorkbookReader::warnings() const
{
    return m_source ? m_source->warnings() : QStringList();
}
