/*
 * Builds an .xlsx through libxlsxwriter under a reserved temporary name beside the target, checks
 * the written file, then moves it over the target. start() creates the workbook on the first
 * appendRow or save. fail() records only the first failure, and that failure blocks further rows.
 * discard() frees the workbook and removes the temporary file, and it runs on each failed save and
 * in the destructor.
 */
#include "workbook/workbook_writer.h"

#include "workbook/written_workbook_check.h"
#include "workbook/xlsx_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <xlsxwriter.h>

#include <cstdio>

namespace {

// Moves the checked workbook over the target in one step where the system
// allows it, so a reader never sees half a file.
bool replaceFile(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    // QFile::rename does not overwrite an existing file, so the target is removed first.
    QFile::remove(to);
    return QFile::rename(from, to);
#else
    // std::rename replaces an existing target.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace

WorkbookWriter::WorkbookWriter(const QString& targetPath)
    : m_targetPath(targetPath)
{
}

WorkbookWriter::~WorkbookWriter()
{
    discard();
}

bool WorkbookWriter::fail(Failure failure, const QString& error)
{
    // Only the first failure's text and kind are kept, so a later failure does not hide its cause.
    if (!m_failed) {
        m_error = error;
        m_failure = failure;
    }
    m_failed = true;
    return false;
}

void WorkbookWriter::discard()
{
    if (m_workbook) {
        workbook_close(m_workbook); // frees the workbook whatever it returns
        m_workbook = nullptr;
        m_worksheet = nullptr;
    }
    // m_temporaryPath is empty once save has moved the file, so a saved target is not removed
    // here.
    if (!m_temporaryPath.isEmpty()) {
        QFile::remove(m_temporaryPath);
        m_temporaryPath.clear();
    }
}

bool WorkbookWriter::start()
{
    if (m_workbook)
        return true;
    const QFileInfo target(m_targetPath);
    const QString folder = QDir::toNativeSeparators(target.absolutePath());
    // Reserve a unique name beside the target; the library writes it anew.
    QTemporaryFile reserved(target.absoluteFilePath() + QStringLiteral(".XXXXXX.part"));
    // The file must outlive the QTemporaryFile object so that its name stays reserved; discard
    // removes it on failure.
    reserved.setAutoRemove(false);
    if (!reserved.open())
        return fail(Failure::Folder, QStringLiteral("Cannot write in folder %1: %2").arg(folder, reserved.errorString()));
    m_temporaryPath = reserved.fileName();
    reserved.close();

    lxw_workbook_options options{};
    // constant_memory mode needs rows in ascending order, which appendRow keeps by numbering rows
    // from m_rowCount.
    options.constant_memory = LXW_TRUE;
    const QByteArray nativePath = QFile::encodeName(m_temporaryPath);
    m_workbook = workbook_new_opt(nativePath.constData(), &options);
    if (!m_workbook)
        return fail(Failure::Folder, QStringLiteral("Cannot create a workbook in folder %1").arg(folder));
    m_worksheet = workbook_add_worksheet(m_workbook, nullptr);
    if (!m_worksheet)
        return fail(Failure::Workbook, QStringLiteral("Cannot add a worksheet to the workbook %1").arg(QDir::toNativeSeparators(m_targetPath)));
    return true;
}

bool WorkbookWriter::appendRow(const QStringList& cells)
{
    if (m_saved)
        return fail(Failure::Workbook, QStringLiteral("The workbook %1 is saved already").arg(QDir::toNativeSeparators(m_targetPath)));
    if (m_failed || !start())
        return false;
    if (m_rowCount >= kMaxRows)
        return fail(Failure::TooManyRows, QStringLiteral("A worksheet holds at most %1 rows").arg(kMaxRows));
    // row is 0-based for the library, while the messages and m_lastRowWithText use row + 1.
    const int row = m_rowCount++;
    for (int column = 0; column < cells.size(); ++column) {
        if (cells.at(column).isEmpty())
            continue;
        const QByteArray text = xlsx::encodeLiteralEscapes(cells.at(column)).toUtf8();
        const lxw_error rc = worksheet_write_string(m_worksheet, lxw_row_t(row), lxw_col_t(column), text.constData(), nullptr);
        if (rc != LXW_NO_ERROR) {
            return fail(Failure::Cell, QStringLiteral("Cannot store row %1, column %2 in the workbook: %3")
                            .arg(row + 1)
                            .arg(column + 1)
                            .arg(QString::fromUtf8(lxw_strerror(rc))));
        }
        // This is set only when a cell got text: after the rows {"a"} and {""}, m_rowCount is 2
        // but m_lastRowWithText is 1, the last row the check expects.
        m_lastRowWithText = row + 1;
    }
    return true;
}

bool WorkbookWriter::verifyTemporary()
{
    QString error;
    return checkWrittenWorkbook(m_temporaryPath, m_lastRowWithText, &error) || fail(Failure::Check, error);
}

bool WorkbookWriter::save()
{
    const QString shownTarget = QDir::toNativeSeparators(m_targetPath);
    if (m_saved)
        return fail(Failure::Workbook, QStringLiteral("The workbook %1 is saved already").arg(shownTarget));
    if (m_failed || !start()) {
        discard();
        return false;
    }
    // workbook_close writes the file under the temporary name. The pointers are cleared at once
    // because the workbook is freed either way, so discard must not close it again.
    const lxw_error rc = workbook_close(m_workbook);
    m_workbook = nullptr;
    m_worksheet = nullptr;
    if (rc != LXW_NO_ERROR) {
        fail(Failure::Write, QStringLiteral("Cannot write the workbook %1: %2").arg(shownTarget, QString::fromUtf8(lxw_strerror(rc))));
        discard();
        return false;
    }
    if (!verifyTemporary()) {
        discard();
        return false;
    }
    // The reserved name was private (0600): give the file the usual rights.
    const QFileDevice::Permissions rights = QFileInfo::exists(m_targetPath)
        ? QFile::permissions(m_targetPath)
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
            | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // An existing target's rights carry over; a new target gets read and write for the owner and
    // read for everyone else.
    QFile::setPermissions(m_temporaryPath, rights);
    if (!replaceFile(m_temporaryPath, m_targetPath)) {
        fail(Failure::Replace, QStringLiteral("Cannot replace %1 with the written workbook").arg(shownTarget));
        discard();
        return false;
    }
    // Clearing the path keeps discard, run by the destructor, from removing the file that now sits
    // at the target.
    m_temporaryPath.clear();
    m_saved = true;
    return true;
}
