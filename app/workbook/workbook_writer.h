#pragma once

#include <QString>
#include <QStringList>

struct lxw_workbook;
struct lxw_worksheet;

// Writes a new .xlsx workbook with one worksheet of text cells, row after
// row, in constant memory (libxlsxwriter's constant_memory mode). The
// workbook goes to a temporary file beside the target, every zip entry of it
// is decompressed and checked against its size and checksum, and only then
// does it replace the target: a failed save leaves the target as it was.
//
//   WorkbookWriter writer(path);
//   writer.appendRow({"Chip ID", ...});  // row 1, then row 2, ...
//   if (!writer.save()) -> errorString()
class WorkbookWriter
{
public:
    // Rows that a worksheet holds.
    static constexpr int kMaxRows = 1048576;

    // What went wrong, for a message in the operator's words.
    enum class Failure {
        None,
        Folder,      // nothing can be written in the target's folder
        Workbook,    // the workbook or its worksheet cannot be made
        TooManyRows, // more rows than a worksheet holds
        Cell,        // a cell's text cannot be stored (too long)
        Write,       // the workbook cannot be written out (disk full, no rights)
        Check,       // the written file does not read back whole
        Replace,     // the target cannot be replaced
    };

    explicit WorkbookWriter(const QString& targetPath);
    ~WorkbookWriter(); // an unsaved workbook is discarded
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Sets the next row's cells from column A; an empty text leaves its
    // cell empty. False when a cell cannot be stored (the save then fails).
    bool appendRow(const QStringList& cells);

    bool save();

    int rowCount() const { return m_rowCount; }
    QString errorString() const { return m_error; }
    Failure failure() const { return m_failure; }

private:
    bool start();
    bool fail(Failure failure, const QString& error);
    bool verifyTemporary();
    void discard();

    QString m_targetPath;
    QString m_temporaryPath;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_worksheet = nullptr;
    int m_rowCount = 0;
    int m_lastRowWithText = 0; // 1-based; the last row the check must find
    bool m_failed = false;
    bool m_saved = false;
    QString m_error;
    Failure m_failure = Failure::None;
};
