#pragma once

#include "key_setting.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class BurnedValueCheck;

// The workbook data source (.xlsx or .xls, recognised by content): the
// first worksheet, no header row, one chip per row, column i (from column
// A) the value of the i-th used ID.
//
// Rows are read from row 1 to the last row of the sheet's used range, the
// columns from A over as many columns as the used range has. Values are
// turned into text and trimmed; a row with an empty cell or with a value of
// a unique ID that was burned already, or that the running burn writes
// (valuesInUse, as BurnedValueCheck takes them), is dropped. When the used range has
// another number of columns than there are used IDs, no row is usable.
//
// On success *rows is replaced by the usable rows in sheet order. A file
// that is not a workbook, is damaged or encrypted, has no worksheet or
// whose first worksheet cannot be read issues a critical message and leaves
// *rows as it was. The reader's warnings are logged.
bool readWorkbookDataSource(const QString& path, const QList<key_setting>& usedSettings,
                            QList<QStringList>* rows, const QList<key_setting>& valuesInUse = {});
// The same with the caller's check of burned values (its settings give the
// columns).
bool readWorkbookDataSource(const QString& path, BurnedValueCheck& burned, QList<QStringList>* rows);

// A cell value as text, as a spreadsheet's automation value converts in
// Qt: a whole number without exponent or fraction ("12345678"), other
// numbers in their shortest form ("1.5"), text as it is, booleans "true" or
// "false", an empty cell the empty text.
QString workbookCellText(const QVariant& value);
