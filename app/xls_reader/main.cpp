// fusetta-xls-read FILE: reads the first worksheet of an .xls workbook
// through FreeXL and writes it on standard output as the frames of
// xls_answer.h. The program starts it for every .xls it loads, so that a
// damaged file that crashes FreeXL or makes it ask for gigabytes takes only
// this process down. It runs under an address-space limit of its own.
#include "xls_answer.h"
#include "xls_formula_cells.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <freexl.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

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

bool g_limited = false;

[[noreturn]] void outOfMemory()
{
    _exit(xls_answer::kExitMemoryLimit);
}

void limitAddressSpace()
{
    if (xls_answer::kAddressSpaceBytes <= 0)
        return;
    const rlimit limit{rlim_t(xls_answer::kAddressSpaceBytes), rlim_t(xls_answer::kAddressSpaceBytes)};
    g_limited = setrlimit(RLIMIT_AS, &limit) == 0;
}

void appendU16(QByteArray& bytes, quint16 value)
{
    char data[2];
    qToLittleEndian(value, data);
    bytes.append(data, 2);
}

void appendU32(QByteArray& bytes, quint32 value)
{
    char data[4];
    qToLittleEndian(value, data);
    bytes.append(data, 4);
}

void appendU64(QByteArray& bytes, quint64 value)
{
    char data[8];
    qToLittleEndian(value, data);
    bytes.append(data, 8);
}

// Writes one frame; a program that stopped reading ends this process.
void writeFrame(xls_answer::FrameType type, const QByteArray& payload)
{
    QByteArray header(1, char(type));
    appendU32(header, quint32(payload.size()));
    if (std::fwrite(header.constData(), 1, size_t(header.size()), stdout) != size_t(header.size())
        || std::fwrite(payload.constData(), 1, size_t(payload.size()), stdout) != size_t(payload.size()))
        _exit(1);
}

int fail(const QString& reason)
{
    writeFrame(xls_answer::Failure, reason.toUtf8());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Reads a cell; false when it holds no value (empty, a formula, or
// unreadable).
bool readCell(const void* handle, unsigned r, unsigned short c, FreeXL_CellValue* cell)
{
    if (freexl_get_cell_value(handle, r, c, cell) != FREEXL_OK)
        return false;
    switch (cell->type) {
    case FREEXL_CELL_INT:
    case FREEXL_CELL_DOUBLE:
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return true;
    default:
        return false;
    }
}

bool holdsValue(const void* handle, unsigned r, unsigned short c)
{
    FreeXL_CellValue cell;
    return readCell(handle, r, c, &cell);
}

// Appends the cell's column, kind and value; false when it holds none.
bool appendCell(QByteArray& row, const void* handle, unsigned r, unsigned short c)
{
    FreeXL_CellValue cell;
    if (!readCell(handle, r, c, &cell))
        return false;
    appendU16(row, quint16(c + 1));
    if (cell.type == FREEXL_CELL_INT || cell.type == FREEXL_CELL_DOUBLE) {
        // the automation gives every number as a double
        const double number = cell.type == FREEXL_CELL_INT ? double(cell.value.int_value) : cell.value.double_value;
        quint64 bits;
        std::memcpy(&bits, &number, sizeof bits);
        row.append(char(xls_answer::Number));
        appendU64(row, bits);
    } else { // text, and dates and times as their text
        const size_t length = std::strlen(cell.value.text_value);
        row.append(char(xls_answer::Text));
        appendU32(row, quint32(length));
        row.append(cell.value.text_value, int(length));
    }
    return true;
}

int readFirstWorksheet(const QString& path, const void* handle)
{
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        return fail(QStringLiteral("the workbook is password-protected (remove the password and save it again)"));
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &info) != FREEXL_OK)
        return fail(freexlErrorText(FREEXL_BIFF_WORKBOOK_NOT_FOUND));
    QByteArray payload;
    appendU32(payload, info);
    writeFrame(xls_answer::Workbook, payload);
    if (info < 1)
        return fail(QStringLiteral("the workbook holds no worksheet"));

    unsigned int rows = 0;
    unsigned short columns = 0;
    const int selected = freexl_select_active_worksheet(handle, 0);
    if (selected == FREEXL_INSUFFICIENT_MEMORY && g_limited)
        outOfMemory();
    if (selected != FREEXL_OK || freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK)
        return fail(QString());

    // The sheet's stated dimensions count from A1 and include blank cells:
    // the used range is the block of cells that hold a value.
    rows = std::min<unsigned>(rows, xls_answer::kMaxRows);
    columns = std::min<unsigned short>(columns, xls_answer::kMaxColumns);
    unsigned firstRow = UINT_MAX, lastRow = 0, firstColumn = UINT_MAX, lastColumn = 0;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            if (holdsValue(handle, r, c)) {
                firstRow = std::min(firstRow, r + 1);
                lastRow = std::max(lastRow, r + 1);
                firstColumn = std::min(firstColumn, unsigned(c) + 1);
                lastColumn = std::max(lastColumn, unsigned(c) + 1);
            }
        }
    }
    payload.clear();
    const bool empty = lastRow == 0;
    appendU32(payload, empty ? 0 : firstRow);
    appendU32(payload, empty ? 0 : firstColumn);
    appendU32(payload, empty ? 0 : lastRow - firstRow + 1);
    appendU32(payload, empty ? 0 : lastColumn - firstColumn + 1);
    // FreeXL reads every formula cell as empty, cached result or not.
    appendU32(payload, quint32(countFirstWorksheetFormulaCells(path, handle)));
    writeFrame(xls_answer::Sheet, payload);

    for (unsigned r = empty ? 0 : firstRow - 1; r < lastRow; ++r) {
        QByteArray row;
        appendU32(row, r + 1);
        bool any = false;
        for (unsigned short c = 0; c < lastColumn; ++c)
            any = appendCell(row, handle, r, c) || any;
        if (any)
            writeFrame(xls_answer::Row, row);
    }
    writeFrame(xls_answer::End, QByteArray());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int readWorkbook(const char* nativePath)
{
    const QString path = QFile::decodeName(nativePath);
    const void* handle = nullptr;
    // freexl_open allocates the handle even when it fails: close it on every path
    const int rc = freexl_open(nativePath, &handle);
    int status = 0;
    if (rc == FREEXL_INSUFFICIENT_MEMORY && g_limited)
        outOfMemory();
    else if (rc != FREEXL_OK)
        status = fail(freexlErrorText(rc));
    else
        status = readFirstWorksheet(path, handle);
    if (handle)
        freexl_close(handle);
    return status;
}

} // namespace

// FreeXL is not instrumented and crashes on some damaged files: such a crash
// stays a crash, which the program reports, rather than a finding here.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0";
}
#endif

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fusetta-xls-read FILE\n");
        return 2;
    }
    limitAddressSpace();
    std::set_new_handler(outOfMemory);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    try {
        return readWorkbook(argv[1]);
    } catch (const std::bad_alloc&) { // Qt's containers throw it themselves
        outOfMemory();
    }
}
