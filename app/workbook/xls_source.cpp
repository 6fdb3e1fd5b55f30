#include "workbook/xls_source.h"

#include "workbook/xls_formula_cells.h"

#include <QDir>
#include <QFile>
#include <freexl.h>

#include <algorithm>
#include <climits>

namespace {

// FreeXL has no error texts of its own.
QString freexlErrorText(int code)
{
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return QStringLiteral("the file does not exist or cannot be read");
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("not enough memory");
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
        return QStringLiteral("the file is truncated or not an .xls workbook");
    case FREEXL_CFBF_INVALID_SIGNATURE:
        return QStringLiteral("the file is not an .xls workbook");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("the file holds no workbook (a password-protected .xlsx is stored this way)");
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET:
        return QStringLiteral("its text uses an unsupported character set");
    default:
        return QStringLiteral("the .xls workbook is damaged (FreeXL error %1)").arg(code);
    }
}

} // namespace

XlsSource::~XlsSource()
{
    if (m_handle)
        freexl_close(m_handle);
}

bool XlsSource::open(const QString& path, QString* error)
{
    m_path = path;
    const QByteArray nativePath = QFile::encodeName(path);
    // freexl_open allocates the handle even when it fails: close it on every path
    const int rc = freexl_open(nativePath.constData(), &m_handle);
    if (rc != FREEXL_OK) {
        *error = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), freexlErrorText(rc));
        return false;
    }
    unsigned int info = 0;
    if (freexl_get_info(m_handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        *error = QStringLiteral("Cannot read %1: the workbook is password-protected (remove the password and save it again)")
                     .arg(QDir::toNativeSeparators(path));
        return false;
    }
    if (freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &info) != FREEXL_OK) {
        *error = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), freexlErrorText(FREEXL_BIFF_WORKBOOK_NOT_FOUND));
        return false;
    }
    m_worksheetCount = int(info);
    return true;
}

QVariant XlsSource::cellValue(unsigned row, unsigned short column) const
{
    FreeXL_CellValue cell;
    if (freexl_get_cell_value(m_handle, row, column, &cell) != FREEXL_OK)
        return QVariant();
    switch (cell.type) {
    case FREEXL_CELL_INT:
        return double(cell.value.int_value); // the automation gives every number as a double
    case FREEXL_CELL_DOUBLE:
        return cell.value.double_value;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return QString::fromUtf8(cell.value.text_value);
    default:
        return QVariant();
    }
}

bool XlsSource::openFirstWorksheet(QString* error)
{
    const QString path = QDir::toNativeSeparators(m_path);
    if (m_worksheetCount < 1) {
        *error = QStringLiteral("%1 holds no worksheet").arg(path);
        return false;
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(m_handle, 0) != FREEXL_OK
        || freexl_worksheet_dimensions(m_handle, &rows, &columns) != FREEXL_OK) {
        *error = QStringLiteral("Cannot read the first worksheet of %1").arg(path);
        return false;
    }
    // The sheet's stated dimensions count from A1 and include blank cells:
    // the used range is the block of cells that hold a value.
    int firstRow = INT_MAX, lastRow = 0, firstColumn = INT_MAX, lastColumn = 0;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            if (cellValue(r, c).isValid()) {
                firstRow = std::min(firstRow, int(r) + 1);
                lastRow = std::max(lastRow, int(r) + 1);
                firstColumn = std::min(firstColumn, int(c) + 1);
                lastColumn = std::max(lastColumn, int(c) + 1);
            }
        }
    }
    m_range = WorksheetRange();
    if (lastRow > 0)
        m_range = {firstRow, firstColumn, lastRow - firstRow + 1, lastColumn - firstColumn + 1};
    // FreeXL reads every formula cell as empty, cached result or not; an
    // empty cell is simply empty and needs no word.
    const int formulas = countFirstWorksheetFormulaCells(m_path, m_handle);
    if (formulas > 0) {
        m_warnings << QStringLiteral("%1: %2 formula cells of the first worksheet read as empty: formula results "
                                     "cannot be read from .xls workbooks (save it as .xlsx to read them)")
                          .arg(path)
                          .arg(formulas);
    }
    m_nextRow = m_range.firstRow;
    return true;
}

bool XlsSource::readRow(WorksheetRow* row, QString* error)
{
    Q_UNUSED(error)
    while (!m_range.isEmpty() && m_nextRow <= m_range.lastRow()) {
        const int number = m_nextRow++;
        row->number = number;
        row->cells.clear();
        for (int column = m_range.lastColumn(); column >= 1; --column) {
            const QVariant value = cellValue(unsigned(number - 1), (unsigned short)(column - 1));
            if (value.isValid()) {
                if (row->cells.isEmpty())
                    row->cells.resize(column);
                row->cells[column - 1] = value;
            }
        }
        if (!row->cells.isEmpty())
            return true;
    }
    return false;
}
