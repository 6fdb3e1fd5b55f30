#pragma once

#include <QVariant>
#include <QVector>

// The block of a worksheet that holds values, in 1-based row and column
// numbers. Cells that carry only formatting do not widen it.
struct WorksheetRange
{
    int firstRow = 0; // 0 while the sheet holds no value
    int firstColumn = 0;
    int rowCount = 0;
    int columnCount = 0;

    bool isEmpty() const { return rowCount == 0 || columnCount == 0; }
    int lastRow() const { return isEmpty() ? 0 : firstRow + rowCount - 1; }
    int lastColumn() const { return isEmpty() ? 0 : firstColumn + columnCount - 1; }
};

// One worksheet row with its cells addressed from column A. Values come as
// a spreadsheet's automation gives them: numbers as double, text as
// QString, booleans as bool; an empty cell is an invalid QVariant.
struct WorksheetRow
{
    int number = 0;          // 1-based row number
    QVector<QVariant> cells; // cells[0] is column A

    // The cell of the 1-based column; an invalid QVariant beyond the row.
    QVariant cell(int column) const
    {
        return column >= 1 && column <= cells.size() ? cells.at(column - 1) : QVariant();
    }
};
