#pragma once

#include <QString>

// Checks a workbook that WorkbookWriter has just written, without reading
// its XML: every zip entry decompresses to the size and checksum that its
// headers state and none is empty (a full temporary folder leaves members
// of 0 bytes behind a successful close, a full disk a truncated zip), and
// the worksheet ends whole with the last row that holds text.
bool checkWrittenWorkbook(const QString& path, int lastRowWithText, QString* error);
