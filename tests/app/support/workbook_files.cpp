#include "support/workbook_files.h"

#include <QFile>
#include <QProcess>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include "workbook/xlsxwriter_library.h"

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

bool writeSampleWithLibxlsxwriter(const QString& path, bool constantMemory)
{
    const XlsxwriterLibrary* lxw = XlsxwriterLibrary::instance();
    if (!lxw)
        return false;
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    const QByteArray nativePath = QFile::encodeName(path);
    lxw_workbook* workbook = lxw->workbook_new_opt(nativePath.constData(), &options);
    if (!workbook)
        return false;
    lxw_worksheet* sheet = lxw->workbook_add_worksheet(workbook, "Data");
    lxw->workbook_add_worksheet(workbook, "Other");
    // rows in order: constant_memory mode needs it
    lxw->worksheet_write_string(sheet, 1, 1, "SN0001", nullptr);
    lxw->worksheet_write_number(sheet, 1, 2, 12345678, nullptr);
    lxw->worksheet_write_number(sheet, 1, 3, 1.5, nullptr);
    lxw->worksheet_write_string(sheet, 3, 1, "中文值", nullptr);
    lxw->worksheet_write_string(sheet, 3, 3, "tail", nullptr);
    return lxw->workbook_close(workbook) == LXW_NO_ERROR;
}

bool writeSampleWithOpenpyxl(const QString& path, QString* reason)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python)) {
        *reason = QStringLiteral("/usr/bin/python3 is missing");
        return false;
    }
    const QString script = QStringLiteral(
        "import sys\n"
        "try:\n"
        "    import openpyxl\n"
        "except ImportError:\n"
        "    sys.exit(3)\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws['B2'] = 'SN0001'; ws['C2'] = 12345678; ws['D2'] = 1.5\n"
        "ws['B4'] = '\u4e2d\u6587\u503c'; ws['D4'] = 'tail'\n"
        "wb.create_sheet('Other')\n"
        "wb.save(sys.argv[1])\n");
    QProcess process;
    process.start(python, {QStringLiteral("-c"), script, path});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        *reason = QStringLiteral("python3 did not run");
        return false;
    }
    if (process.exitCode() == 3) {
        *reason = QStringLiteral("openpyxl is not installed for /usr/bin/python3");
        return false;
    }
    if (process.exitCode() != 0) {
        *reason = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace workbook_files
