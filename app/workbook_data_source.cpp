#include "workbook_data_source.h"

#include "key_tab_data_source.h"
#include "workbook/workbook_reader.h"

#include <QDebug>

#include <cmath>

namespace {

// A sheet row with the text of every cell that the row holds, kept until
// the used range (known once every row was read) says which columns count.
struct SheetRow
{
    int number = 0;
    QStringList texts; // from column A, trimmed
};

void logWarnings(const WorkbookReader& reader)
{
    for (const QString& warning : reader.warnings())
        qWarning().noquote() << warning;
}

// The message, when given, stands alone on its line; the reader's reason
// follows on a line of its own.
bool failed(const WorkbookReader& reader, const char* message = nullptr)
{
    logWarnings(reader);
    if (message)
        qCritical() << message;
    qCritical().noquote() << reader.errorString();
    return false;
}

// "A", "B", ... "Z", "AA", ...: the letters of a 1-based column number.
QString columnLetters(int column)
{
    QString letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.prepend(QChar('A' + (column - 1) % 26));
    return letters;
}

} // namespace

QString workbookCellText(const QVariant& value)
{
    if (value.type() == QVariant::Double) {
        const double number = value.toDouble();
        // Whole numbers as the integers they are: ID values such as serial
        // numbers are typed into sheets as numbers.
        if (std::isfinite(number) && number == std::trunc(number))
            return QString::number(number, 'f', 0);
    }
    return value.toString();
}

bool readWorkbookDataSource(const QString& path, const QList<key_setting>& usedSettings,
                            QList<QStringList>* rows, const QList<key_setting>& valuesInUse)
{
    BurnedValueCheck burned(usedSettings, valuesInUse);
    return readWorkbookDataSource(path, burned, rows);
}

bool readWorkbookDataSource(const QString& path, BurnedValueCheck& burned, QList<QStringList>* rows)
{
    WorkbookReader reader;
    if (!reader.open(path))
        return failed(reader);
    if (reader.worksheetCount() == 0) {
        logWarnings(reader);
        qCritical() << "Open excel failed";
        return false;
    }
    if (!reader.openFirstWorksheet())
        return failed(reader, "Open sheet failed");

    const int idCount = burned.columnCount();
    QList<SheetRow> sheetRows;
    WorksheetRow row;
    while (reader.readRow(&row)) {
        SheetRow sheetRow;
        sheetRow.number = row.number;
        const int cells = qMin(row.cells.size(), idCount); // only columns 1..n can count
        sheetRow.texts.reserve(cells);
        for (int column = 1; column <= cells; ++column)
            sheetRow.texts.append(workbookCellText(row.cell(column)).trimmed());
        sheetRows.append(sheetRow);
    }
    if (reader.hasError())
        return failed(reader);
    const WorksheetRange range = reader.usedRange();
    if (reader.hasError())
        return failed(reader);
    logWarnings(reader);

    // Rows are read from row 1 through the used range's last row, so a
    // sheet whose data begins below row 1 keeps its last rows.
    QList<QStringList> usable;
    if (range.columnCount == idCount && range.rowCount >= 1) {
        for (const SheetRow& sheetRow : qAsConst(sheetRows)) {
            if (sheetRow.number > range.lastRow())
                break;
            if (sheetRow.texts.size() < idCount)
                continue; // an empty cell at the end of the row
            int column = 0;
            const QString unburnable = burned.unburnableValue(sheetRow.texts, &column);
            if (!unburnable.isEmpty()) {
                const QString row = QString::number(sheetRow.number);
                qWarning().noquote() << QStringLiteral("Row %1 skipped, cell %2: %3")
                                            .arg(row, columnLetters(column + 1) + row, unburnable);
                continue;
            }
            bool drop = false;
            for (int i = 0; i < idCount && !drop; ++i)
                drop = sheetRow.texts.at(i).isEmpty() || burned.isBurned(i, sheetRow.texts.at(i));
            if (burned.failed()) {
                reportBurnedValueCheckFailed(burned);
                return false;
            }
            if (!drop)
                usable.append(sheetRow.texts);
        }
    }
    *rows = usable;
    return true;
}
