#pragma once

#include "burn_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

// The files beside the database that hold burn records outside it, one
// record per line (RecordLine):
//
// - "burns_in_progress.csv": the records of a burn, written by the burn
//   thread before the chip's first save command and removed once the burn
//   is settled. A line found there by a later start belongs to a burn that
//   was cut off: its chip may hold the values.
// - "unsaved_records.csv": records whose values reached a chip but which
//   the database did not take; they move into it later.
//
// Every append and rewrite holds an exclusive lock on the file, every read
// a shared one, so that program instances sharing the folder never lose
// each other's lines. A lock held by another program is waited for a
// bounded time (a stopped program must not freeze the window or a burn);
// then the call fails with FileProblem::Locked. A rewrite replaces the file
// whole (a new file renamed over it) and keeps the count and the text of
// every line it was not asked to remove. Appends and rewrites are synced
// with their folder before they return.
//
// Opening a file never blocks, whatever stands at the path (a FIFO
// included), a symbolic link at the path is refused and never followed (nor
// removed), and only a regular file of at most maxFileBytes is read. A UTF-8
// byte-order mark before line 1 is not part of its text.
namespace RecoveryFile {

constexpr const char *fileName = "unsaved_records.csv";
constexpr const char *writeAheadFileName = "burns_in_progress.csv";

// Files larger than this, or of more lines, are refused rather than read
// into memory.
constexpr qint64 maxFileBytes = qint64(1) << 30;
constexpr int maxLines = 100000000;

constexpr int defaultLockWaitMs = 2000;

// Why a record file (or the set-aside list) could not be used.
enum class FileProblem {
    None,
    Locked,         // another program held its lock for the whole wait
    NotRegularFile, // a folder, a FIFO, a device... stands at its path
    SymbolicLink,   // a symbolic link stands at its path
    Unreadable,     // no permission to read it
    ReadOnly,       // it or its folder cannot be written
    TooLarge,       // over maxFileBytes or maxLines
    Io              // any other failure of the system (disk full, I/O error)
};

// For the operator, in Chinese, to follow "文件 <path>": "不是普通文件",
// "没有读取权限", ...; none says what could not be done with the file.
QString problemText(FileProblem problem);

// What tells one state of a file from another without reading it: taken
// with fstat on the file as opened and locked.
struct FileKey {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // since 1970
    qint64 changedNs = 0;

    bool operator==(const FileKey &other) const;
    bool operator!=(const FileKey &other) const { return !(*this == other); }
};

// The bytes of a file and where its lines stand. A line ends at CR LF, LF
// or a lone CR; the last line may have no end.
struct Lines {
    struct Span {
        int offset = 0;
        int length = 0; // without the line end
        int endLength = 0;
    };
    QByteArray data;
    QVector<Span> spans;
    FileKey key; // exists is false when there was no file

    int count() const { return spans.size(); }
    // The line without its end; it refers to `data`.
    QByteArray line(int index) const;
    bool terminated(int index) const { return spans.at(index).endLength > 0; }
};

// Every line of the file; no lines when there is no file. False, with the
// reason (English) and its class, when the file exists but cannot be read.
bool read(const QString &path, Lines *lines, QString *error, FileProblem *problem = nullptr,
          int lockWaitMs = defaultLockWaitMs);

// As read(), but the file is read only when `isKnown`, called with the key
// while the file is locked, returns false; otherwise `lines` holds only the
// key and *wasRead is false.
bool readUnlessKnown(const QString &path, const std::function<bool(const FileKey &)> &isKnown, Lines *lines,
                     bool *wasRead, QString *error, FileProblem *problem = nullptr,
                     int lockWaitMs = defaultLockWaitMs);

// Adds the lines (texts without line breaks or NUL) at the end of the file,
// each ended by CR LF; the file is made when missing. A last line without
// its end is never ended or cut by an append: the call fails then, and
// nothing is written. On failure, what this call wrote is cut back and the
// reason is in *error; *problem stays FileProblem::None where the reason is
// not the file's but its content's (that last line, a line break in a line).
bool appendLines(const QString &path, const QList<QByteArray> &lines, QString *error,
                 int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr);

// appendLines() of one line per record. `written`, when given, receives the
// lines added (without line ends).
bool append(const QString &path, const QList<burn_record> &records, QList<QByteArray> *written, QString *error,
            int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr);

// Removes one line with each of the given texts (lines not found are left
// alone: someone settled them already). The file goes when nothing but
// blank lines is left.
bool removeLines(const QString &path, const QList<QByteArray> &lines, QString *error,
                 int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr);

// Removes the lines marked in `remove` from the file that was read as
// `seen`; lines added since stay whole. By line index only while the file
// is the one read and was only appended to after a line end; otherwise by
// the texts of the marked lines.
bool removeLines(const QString &path, const Lines &seen, const QVector<bool> &remove, QString *error,
                 int lockWaitMs = defaultLockWaitMs, FileProblem *problem = nullptr);

// What a start clears from the folder, each under its file's exclusive
// lock: the new files of rewrites that never finished ("<file>.<pid>.new")
// of the record files and the set-aside list, record files that hold no
// line (0 bytes or blank lines only) and a set-aside list without a line
// (SetAsideList::holdsNoLine). False, with every reason, when something
// could not be cleared; the rest is cleared nevertheless.
bool tidyFolder(const QString &folder, QString *error, int lockWaitMs = defaultLockWaitMs);

} // namespace RecoveryFile
