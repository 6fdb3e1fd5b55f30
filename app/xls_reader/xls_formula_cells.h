#pragma once

#include <QString>

// FreeXL reads every formula cell of an .xls as empty, cached result or
// not. This counts the formula cells of the first worksheet from the
// workbook's own records (the BIFF stream inside the compound file, walked
// through the sector table that FreeXL read), so that a warning can name
// them; -1 when the file cannot be walked that way.
int countFirstWorksheetFormulaCells(const QString& path, const void* freexlHandle);
