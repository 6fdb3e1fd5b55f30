#pragma once

#include <QString>

#include <string_view>

namespace xlsx {

// Largest sheet a workbook can have; references beyond it are refused.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// The most characters a cell holds; a longer text marks a damaged workbook.
constexpr int kMaxCellCharacters = 32767;

// Replaces the _xHHHH_ escapes that stand for characters XML cannot carry
// ("_x000D_" is a carriage return, "_x005F_" a literal underscore).
QString decodeEscapes(const QString& text);

// Protects text that looks like such an escape ("_x0041_" stays literal)
// by escaping its underscore, as a spreadsheet does when it saves.
QString encodeLiteralEscapes(const QString& text);

// Parses a cell reference such as "C3" into 1-based column and row.
// False for anything else or for a cell outside the largest sheet.
bool parseCellReference(std::string_view reference, int* column, int* row);

// Parses a whole decimal number of at most nine digits, blanks around it
// allowed; false for anything else.
bool parseCount(std::string_view text, int* value);

// Resolves a relationship target against the folder of the part that owns
// the relationship: "worksheets/sheet1.xml" from "xl/workbook.xml" gives
// "xl/worksheets/sheet1.xml"; an absolute "/xl/..." is taken from the root.
QString resolvePartName(const QString& sourcePart, const QString& target);

} // namespace xlsx
