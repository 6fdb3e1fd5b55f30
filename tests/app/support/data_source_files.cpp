/*
 * Writes spreadsheet files for tests from a list of cells, either directly through libxlsxwriter
 * or through a python3 child process running openpyxl or xlwt. Cells carry 1-based rows and
 * columns: the libxlsxwriter and xlwt writers subtract one, while openpyxl takes them as given.
 * Both python writers go through writeWithPython, which passes the path, cells and sheet names as
 * JSON arguments and turns any failure into a reason text.
 */
#include "data_source_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <xlsxwriter.h>

namespace data_source_files {

bool writeWithLibxlsxwriter(const QString& path, const QList<Cell>& cells, bool constantMemory,
                            const QStringList& otherSheets)
{
    lxw_workbook_options options{};
    // In constant-memory mode libxlsxwriter streams rows out as they are written, so the order of
    // the cells matters there.
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!workbook)
        return false;
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Data");
    bool ok = true;
    for (const QString& name : otherSheets)
        ok = workbook_add_worksheet(workbook, name.toUtf8().constData()) && ok;
    for (const Cell& cell : cells) {
        // Cell coordinates are 1-based: row 1, column 1 becomes 0, 0.
        const lxw_row_t row = lxw_row_t(cell.row - 1);
        const lxw_col_t column = lxw_col_t(cell.column - 1);
        // Only a Double variant is written as a number; an int such as 5 goes through toString and
        // lands as the text "5".
        const lxw_error result = cell.value.type() == QVariant::Double
            ? worksheet_write_number(sheet, row, column, cell.value.toDouble(), nullptr)
            : worksheet_write_string(sheet, row, column, cell.value.toString().toUtf8().constData(), nullptr);
        // Once false, ok stays false, but the remaining cells are still written.
        ok = ok && result == LXW_NO_ERROR;
    }
    // The workbook is closed even when a cell failed, so the file is finished and freed; the close
    // result counts toward success too.
    return workbook_close(workbook) == LXW_NO_ERROR && ok;
}

namespace {

// Runs a python writer with /usr/bin/python3: the script gets the path, the
// cells (JSON [row, column, value]) and the other sheets' names (JSON), and
// exits with 3 when its module is missing.
bool writeWithPython(const QString& module, const QString& script, const QString& path, const QList<Cell>& cells,
                     const QStringList& otherSheets, QString* reason)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python)) {
        *reason = QStringLiteral("/usr/bin/python3 is missing");
        return false;
    }
    QJsonArray list;
    for (const Cell& cell : cells)
        list.append(QJsonArray{cell.row, cell.column, QJsonValue::fromVariant(cell.value)});
    // Exit code 3 on ImportError lets the caller tell a missing module apart from a script
    // failure.
    const QString prologue = QStringLiteral("import json, sys\n"
                                            "try:\n"
                                            "    import %1\n"
                                            "except ImportError:\n"
                                            "    sys.exit(3)\n")
                                 .arg(module);
    QProcess process;
    // The script reads sys.argv[1] as the path, [2] as the cells and [3] as the sheet names.
    process.start(python, {QStringLiteral("-c"), prologue + script, path,
                           QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)),
                           QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(otherSheets))
                                                 .toJson(QJsonDocument::Compact))});
    // A crash or a run longer than 60 s both count as not run.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        *reason = QStringLiteral("python3 did not run");
        return false;
    }
    if (process.exitCode() == 3) {
        *reason = QStringLiteral("%1 is not installed for /usr/bin/python3").arg(module);
        return false;
    }
    // Any other non-zero exit hands python's stderr, such as a traceback, back as the reason.
    if (process.exitCode() != 0) {
        *reason = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

bool writeWithOpenpyxl(const QString& path, const QList<Cell>& cells, QString* reason,
                       const QStringList& otherSheets)
{
    // openpyxl's cell() takes the 1-based row and column as they are.
    return writeWithPython(QStringLiteral("openpyxl"),
                           QStringLiteral("wb = openpyxl.Workbook()\n"
                                          "ws = wb.active\n"
                                          "for row, column, value in json.loads(sys.argv[2]):\n"
                                          "    ws.cell(row=row, column=column, value=value)\n"
                                          "for name in json.loads(sys.argv[3]):\n"
                                          "    wb.create_sheet(name)\n"
                                          "wb.save(sys.argv[1])\n"),
                           path, cells, otherSheets, reason);
}

bool writeXlsWithXlwt(const QString& path, const QList<Cell>& cells, QString* reason)
{
    // The xlwt writer takes no other sheets; it passes an empty list and writes a single 'Data'
    // sheet with 0-based coordinates.
    return writeWithPython(QStringLiteral("xlwt"),
                           QStringLiteral("wb = xlwt.Workbook()\n"
                                          "ws = wb.add_sheet('Data')\n"
                                          "for row, column, value in json.loads(sys.argv[2]):\n"
                                          "    ws.write(row - 1, column - 1, value)\n"
                                          "wb.save(sys.argv[1])\n"),
                           path, cells, {}, reason);
}

} // namespace data_source_files
