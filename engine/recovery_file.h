#pragma once

#include "burn_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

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
// each other's lines. A rewrite replaces the file whole (a new file renamed
// over it) and keeps every line it was not asked to remove byte for byte.
// Appends and rewrites are synced with their folder before they return.
namespace RecoveryFile {

constexpr const char *fileName = "unsaved_records.csv";
constexpr const char *writeAheadFileName = "burns_in_progress.csv";

// Files larger than this are refused rather than read into memory.
constexpr qint64 maxFileBytes = qint64(1) << 30;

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

    int count() const { return spans.size(); }
    // The line without its end; it refers to `data`.
    QByteArray line(int index) const;
    bool terminated(int index) const { return spans.at(index).endLength > 0; }
};

// Every line of the file; no lines when there is no file. False, with the
// reason, when the file exists but cannot be read.
bool read(const QString &path, Lines *lines, QString *error);

// Adds one line per record at the end of the file (made when missing). An
// unfinished last line left by an append that never ended is cut off first.
// On failure, what this call wrote is cut back and the reason is in *error.
// `written`, when given, receives the lines added (without line ends).
bool append(const QString &path, const QList<burn_record> &records, QList<QByteArray> *written,
            QString *error);

// Removes one line with each of the given texts (lines not found are left
// alone: someone settled them already). The file goes when nothing but
// blank lines is left.
bool removeLines(const QString &path, const QList<QByteArray> &lines, QString *error);

// Removes the lines marked in `remove` from the file that was read as
// `seen`; lines added since stay.
bool removeLines(const QString &path, const Lines &seen, const QVector<bool> &remove, QString *error);

} // namespace RecoveryFile
