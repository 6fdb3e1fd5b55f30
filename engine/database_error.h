#pragma once

#include <QString>

class QSqlError;

// What went wrong with the database, told the way the operator can act on
// it. SQLite's own English text is kept for the log line only; the operator
// sees the text of the class, in the program's language.
class DatabaseError
{
public:
    enum Class {
        None,         // no error
        Busy,         // another connection (another program, or a running burn) holds the lock
        ReadOnly,     // the file or its folder cannot be written
        DiskFull,     // no room left on the disk
        Missing,      // the file is not there
        NotADatabase, // empty, damaged, not a database, or lacking a table or column
        Other         // any other failure; SQLite's result code says which
    };

    DatabaseError() = default;

    // An error that Qt's SQLite driver reported: its native code is SQLite's
    // result code. An invalid QSqlError gives None.
    static DatabaseError fromSqlError(const QSqlError &error);
    // A result code of SQLite (extended codes too) with SQLite's message.
    static DatabaseError fromSqliteCode(int resultCode, const QString &message);
    // The database file is not there.
    static DatabaseError missingFile();

    Class errorClass() const { return m_class; }
    bool isError() const { return m_class != None; }
    // SQLite's primary result code; 0 when there is none (None, Missing).
    int sqliteCode() const { return m_code; }

    // For the log: SQLite's text and code, e.g. "database is locked (SQLite 5)".
    QString logText() const;
    // A few words for the burn page's tip line, which adds what follows
    // (at most "，请处理后再按烧写"): together at most 440 pixels of the
    // page's 16-pixel font, about 27 Chinese characters.
    QString tipText() const;
    // A sentence for an alert: what is wrong and what the operator does,
    // for an action that can be tried again.
    QString alertText() const;

private:
    DatabaseError(Class errorClass, int code, const QString &message);

    Class m_class = None;
    int m_code = 0;
    QString m_message;
};
