#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// Data-source workbooks for the ID burn page's tests, written by different
// producers into a path that the test chose.
namespace data_source_files {

// One cell: 1-based row and column; a QString or a double.
struct Cell
{
    int row;
    int column;
    QVariant value;
};

// The cells go into the first sheet; otherSheets names empty sheets added
// after it.

// The cells must come in row order (libxlsxwriter's constant_memory mode
// needs it).
bool writeWithLibxlsxwriter(const QString& path, const QList<Cell>& cells, bool constantMemory,
                            const QStringList& otherSheets = {});

// Through openpyxl with /usr/bin/python3; false with a reason when python3
// or openpyxl is missing (the caller skips then).
bool writeWithOpenpyxl(const QString& path, const QList<Cell>& cells, QString* reason,
                       const QStringList& otherSheets = {});

// An .xls through xlwt with /usr/bin/python3, one sheet; false with a
// reason when python3 or xlwt is missing (the caller skips then).
bool writeXlsWithXlwt(const QString& path, const QList<Cell>& cells, QString* reason);

} // namespace data_source_files
