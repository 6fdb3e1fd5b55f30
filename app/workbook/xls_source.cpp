/*
 * Turns the reader's answer into WorkbookSource calls, in the order the frames arrive. open takes
 * one workbook frame ("W") holding the worksheet count, and openFirstWorksheet one sheet frame
 * ("S") holding the used range and a formula count. readRow then takes frames of the types in
 * "RE": rows, and an end frame with an empty payload. Each payload is decoded with PayloadCursor,
 * which turns any short read into one failed flag checked after a group of reads. Row numbers must
 * ascend and cells must lie in the used range; a failure frame may stand in place of the workbook
 * or sheet frame.
 */
#include "workbook/xls_source.h"

#include "xls_reader/xls_answer.h"

#include <QDir>
#include <QtEndian>

#include <climits>
#include <cstring>

namespace {

// Reads little-endian fields off a frame's payload; every read checks the
// length first, and a short payload only sets failed.
class PayloadCursor
{
public:
    // Holds a reference, so the payload must outlive the cursor. Each cursor here reads a frame
    // payload that does.
    explicit PayloadCursor(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    template<typename T>
    T take()
    {
        // Once failed, every later read also fails and yields zero. A run of takes can therefore
        // be checked once at the end.
        if (!has(sizeof(T))) {
            m_failed = true;
            return T();
        }
        const T value = qFromLittleEndian<T>(m_bytes.constData() + m_at);
        m_at += int(sizeof(T));
        return value;
    }

    QByteArray takeBytes(quint32 length)
    {
        if (!has(length)) {
            m_failed = true;
            return QByteArray();
        }
        const QByteArray bytes = m_bytes.mid(m_at, int(length));
        m_at += int(length);
        return bytes;
    }

    bool atEnd() const { return m_at == m_bytes.size(); }
    bool failed() const { return m_failed; }

private:
    // m_at never passes the size, so the difference is not negative. Widening to quint64 compares
    // a quint32 length without truncation.
    bool has(quint64 length) const { return !m_failed && quint64(m_bytes.size() - m_at) >= length; }

    const QByteArray& m_bytes;
    int m_at = 0;
    bool m_failed = false;
};

// Printable ASCII is shown quoted, anything else as two hex digits: type 'Z' gives 'Z', type 1
// gives 0x01.
QString frameName(char type)
{
    return type >= 0x20 && type < 0x7F ? QStringLiteral("'%1'").arg(QLatin1Char(type))
                                       : QStringLiteral("0x%1").arg(quint8(type), 2, 16, QLatin1Char('0'));
}

} // namespace

bool XlsSource::nextFrame(XlsReaderProcess::Frame* frame, const char* expected, QString* error)
{
    if (!m_reader.nextFrame(frame, error))
        return false;
    // strchr would match the terminating zero for type 0, so that type is excluded first. A
    // failure frame always passes, and the caller decides what it means.
    if (frame->type == xls_answer::Failure || (frame->type != 0 && std::strchr(expected, frame->type)))
        return true;
    *error = m_reader.malformed(QStringLiteral("a frame of type %1 where %2 belongs")
                                    .arg(frameName(frame->type), QString::fromLatin1(expected)));
    return false;
}

bool XlsSource::open(const QString& path, QString* error)
{
    m_path = path;
    if (!m_reader.start(path, error))
        return false;
    XlsReaderProcess::Frame frame;
    if (!nextFrame(&frame, "W", error))
        return false;
    // The failure payload is the reader's own UTF-8 message, shown after the path.
    if (frame.type == xls_answer::Failure) {
        *error = QStringLiteral("Cannot read %1: %2")
                     .arg(QDir::toNativeSeparators(path), QString::fromUtf8(frame.payload));
        return false;
    }
    PayloadCursor cursor(frame.payload);
    const quint32 count = cursor.take<quint32>();
    // The payload must be exactly four bytes. A shorter or longer one, or a count above INT_MAX,
    // is malformed.
    if (cursor.failed() || !cursor.atEnd() || count > quint32(INT_MAX)) {
        *error = m_reader.malformed(QStringLiteral("a workbook frame of %1 bytes").arg(frame.payload.size()));
        return false;
    }
    m_worksheetCount = int(count);
    return true;
}

bool XlsSource::openFirstWorksheet(QString* error)
{
    const QString path = QDir::toNativeSeparators(m_path);
    // Checked before any frame is read, so for a workbook without a worksheet no sheet frame is
    // requested.
    if (m_worksheetCount < 1) {
        *error = QStringLiteral("%1 holds no worksheet").arg(path);
        return false;
    }
    XlsReaderProcess::Frame frame;
    if (!nextFrame(&frame, "S", error))
        return false;
    if (frame.type == xls_answer::Failure) {
        *error = QStringLiteral("Cannot read the first worksheet of %1").arg(path);
        return false;
    }
    PayloadCursor cursor(frame.payload);
    const quint32 firstRow = cursor.take<quint32>();
    const quint32 firstColumn = cursor.take<quint32>();
    const quint32 rowCount = cursor.take<quint32>();
    const quint32 columnCount = cursor.take<quint32>();
    const qint32 formulas = cursor.take<qint32>();
    // Four zeros mark an empty sheet. Otherwise every field is at least 1 and the last row and
    // column must lie in the sheet, summed in quint64 so nothing wraps: firstRow 10 with rowCount
    // 5 ends at row 14, which must not pass kMaxRows.
    const bool empty = firstRow == 0 && firstColumn == 0 && rowCount == 0 && columnCount == 0;
    const bool inSheet = firstRow >= 1 && firstColumn >= 1 && rowCount >= 1 && columnCount >= 1
        && quint64(firstRow) + rowCount - 1 <= quint64(xls_answer::kMaxRows)
        && quint64(firstColumn) + columnCount - 1 <= quint64(xls_answer::kMaxColumns);
    if (cursor.failed() || !cursor.atEnd() || !(empty || inSheet)) {
        *error = m_reader.malformed(QStringLiteral("a worksheet frame that holds no range of a worksheet"));
        return false;
    }
    // Reset first, so an empty sheet leaves the default-constructed range.
    m_range = WorksheetRange();
    if (!empty)
        m_range = {int(firstRow), int(firstColumn), int(rowCount), int(columnCount)};
    // FreeXL reads every formula cell as empty, cached result or not; an
    // empty cell is simply empty and needs no word.
    if (formulas > 0) {
        // A count of zero or less adds no warning.
        m_warnings << QStringLiteral("%1: %2 formula cells of the first worksheet read as empty: formula results "
                                     "cannot be read from .xls workbooks (save it as .xlsx to read them)")
                          .arg(path)
                          .arg(formulas);
    }
    return true;
}

bool XlsSource::decodeRow(const QByteArray& payload, WorksheetRow* row, QString* error)
{
    PayloadCursor cursor(payload);
    const quint32 number = cursor.take<quint32>();
    // A number above INT_MAX turns negative in the int cast and fails the first test. The test
    // also keeps rows strictly ascending: after row 7, a row 7 or 5 is refused.
    if (cursor.failed() || int(number) <= m_lastRowRead || number > quint32(m_range.lastRow())) {
        *error = m_reader.malformed(QStringLiteral("row %1 out of order or outside the used range").arg(number));
        return false;
    }
    row->number = int(number);
    row->cells.clear();
    // Columns must strictly ascend within a row. Starting at 0 makes 1 the smallest column
    // accepted.
    int lastColumn = 0;
    while (!cursor.atEnd()) {
        const quint16 column = cursor.take<quint16>();
        const quint8 kind = cursor.take<quint8>();
        if (cursor.failed() || column <= lastColumn || column > m_range.lastColumn()) {
            *error = m_reader.malformed(QStringLiteral("a cell out of order or outside the used range in row %1").arg(number));
            return false;
        }
        QVariant value;
        if (kind == xls_answer::Number) {
            // The double's own 64 bits: the value crosses unchanged.
            const quint64 bits = cursor.take<quint64>();
            double number = 0;
            std::memcpy(&number, &bits, sizeof number);
            value = number;
        } else if (kind == xls_answer::Text) {
            const quint32 length = cursor.take<quint32>();
            // Bounding the length first gives a named error for an oversized text, ahead of the
            // cursor's own short-payload check.
            if (length > xls_answer::kMaxCellTextBytes) {
                *error = m_reader.malformed(QStringLiteral("a text of %1 bytes in row %2").arg(length).arg(number));
                return false;
            }
            value = QString::fromUtf8(cursor.takeBytes(length));
        } else {
            *error = m_reader.malformed(QStringLiteral("a cell of unknown kind in row %1").arg(number));
            return false;
        }
        // One test covers a short column, kind, number or text.
        if (cursor.failed()) {
            *error = m_reader.malformed(QStringLiteral("row %1 breaks off").arg(number));
            return false;
        }
        // Because columns ascend, the resize only grows the vector, and gaps stay null: cells in
        // columns 2 and 5 give five entries, with entries 0, 2 and 3 null.
        row->cells.resize(column);
        row->cells[column - 1] = value;
        lastColumn = column;
    }
    // A row frame must carry at least one cell. m_lastRowRead moves only after the whole row
    // decodes.
    if (row->cells.isEmpty()) {
        *error = m_reader.malformed(QStringLiteral("row %1 holds no cell").arg(number));
        return false;
    }
    m_lastRowRead = int(number);
    return true;
}

bool XlsSource::readRow(WorksheetRow* row, QString* error)
{
    // After the end frame, every call returns false without reading.
    if (m_ended)
        return false;
    XlsReaderProcess::Frame frame;
    if (!nextFrame(&frame, "RE", error))
        return false;
    if (frame.type == xls_answer::Row)
        return decodeRow(frame.payload, row, error);
    // The end frame must have an empty payload. A failure frame among the rows is treated as
    // malformed.
    if (frame.type == xls_answer::Failure || !frame.payload.isEmpty()) {
        *error = m_reader.malformed(QStringLiteral("a frame of type %1 among the rows").arg(frameName(frame.type)));
        return false;
    }
    m_ended = true;
    // The false return serves both cases: finish writes error only when trailing data or a bad
    // exit follows the end frame.
    m_reader.finish(error); // the rows end here, whole or with the reader's fault
    return false;
}
