#include "support/workbook_files.h"

#include "support/data_source_files.h"
#include "workbook/workbook_reader.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace workbook_files {

bool writeZip(const QString& path, const QMap<QString, QByteArray>& parts)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(it.key()), nullptr, 0, 0 /* stored */))
            return false;
        file.write(it.value());
        file.close();
        if (file.getZipError() != UNZ_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

QMap<QString, QByteArray> xlsxParts(const QByteArray& sheetData, const QByteArray& sharedStrings, bool absoluteTargets)
{
    const QByteArray ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const QByteArray prefix = absoluteTargets ? "/xl/" : "";
    QMap<QString, QByteArray> parts;
    parts["_rels/.rels"] = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"" + relNs + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                           "</Relationships>";
    parts["xl/workbook.xml"] = "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + relNs + "\">"
                               "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    QByteArray rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"" + relNs + "/worksheet\" Target=\"" + prefix + "worksheets/sheet1.xml\"/>";
    if (!sharedStrings.isEmpty()) {
        rels += "<Relationship Id=\"rId2\" Type=\"" + relNs + "/sharedStrings\" Target=\"" + prefix + "sharedStrings.xml\"/>";
        parts["xl/sharedStrings.xml"] = "<?xml version=\"1.0\"?><sst xmlns=\"" + ns + "\">" + sharedStrings + "</sst>";
    }
    parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    parts["xl/worksheets/sheet1.xml"] = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" + sheetData
                                        + "</sheetData></worksheet>";
    return parts;
}

namespace {

// The sample's cells, in row order.
QList<data_source_files::Cell> sampleCells()
{
    return {{2, 2, QStringLiteral("SN0001")},
            {2, 3, 12345678.0},
            {2, 4, 1.5},
            {4, 2, QStringLiteral("中文值")},
            {4, 4, QStringLiteral("tail")}};
}

} // namespace

bool writeSampleWithLibxlsxwriter(const QString& path, bool constantMemory)
{
    return data_source_files::writeWithLibxlsxwriter(path, sampleCells(), constantMemory, {QStringLiteral("Other")});
}

bool writeSampleWithOpenpyxl(const QString& path, QString* reason)
{
    return data_source_files::writeWithOpenpyxl(path, sampleCells(), reason, {QStringLiteral("Other")});
}

QVector<QStringList> readRowTexts(const QString& path, QString* error)
{
    QVector<QStringList> rows;
    WorkbookReader reader;
    if (reader.open(path) && reader.openFirstWorksheet()) {
        WorksheetRow row;
        while (reader.readRow(&row)) {
            rows.resize(row.number);
            QStringList texts;
            for (const QVariant& cell : qAsConst(row.cells))
                texts << cell.toString();
            rows[row.number - 1] = texts;
        }
    }
    if (error)
        *error = reader.errorString();
    return rows;
}

} // namespace workbook_files
