#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Makers of workbook files for the workbook tests, each writing into a
// path the test chose (inside its own temporary folder).
namespace workbook_files {

// A zip holding exactly the given parts (name -> bytes), stored uncompressed
// so that a test can find and change bytes of a part in the file.
bool writeZip(const QString& path, const QMap<QString, QByteArray>& parts);

// The parts of a minimal .xlsx with one worksheet whose <sheetData> content
// is given; sharedStrings is the <sst> content (no part when empty).
// absoluteTargets writes "/xl/..." relationship targets, as some producers do.
QMap<QString, QByteArray> xlsxParts(const QByteArray& sheetData, const QByteArray& sharedStrings = {},
                                    bool absoluteTargets = false);

// A first sheet with B2 "SN0001", C2 12345678, D2 1.5, B4 "中文值",
// D4 "tail", and a second sheet "Other", written by libxlsxwriter.
bool writeSampleWithLibxlsxwriter(const QString& path, bool constantMemory);

// The same sample written by openpyxl through /usr/bin/python3; false with a
// reason when python3 or openpyxl is missing.
bool writeSampleWithOpenpyxl(const QString& path, QString* reason);

// The cells of the first worksheet as texts through WorkbookReader, row n at
// index n - 1 (rows without cells empty). *error, when asked for, gets the
// reader's error text (empty when it read to the end).
QVector<QStringList> readRowTexts(const QString& path, QString* error = nullptr);

} // namespace workbook_files
