#pragma once

#include "database_error.h"
#include "used_value_lookup.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;

// What one move of the record files into the database did.
struct RecordMoveResult {
    bool ok = true;
    QString error;                   // English, when !ok
    DatabaseError databaseError;     // its class, when the database failed
    int moved = 0;                   // records inserted
    QStringList interruptedChips;    // chips whose written-ahead records were inserted: their burn was cut off
    QList<DamagedRecordLine> damaged; // lines kept as they stand
};
Q_DECLARE_METATYPE(RecordMoveResult)

// Moves the records of the files beside the database (written ahead of
// burns that never settled, and kept after failed commits) into it, on a
// thread and a connection of its own, so that the window never waits for
// it. A line leaves its file only once its record is committed; a record
// that is stored already is not inserted twice. Records are inserted in
// slices of about 0.2 s, each a transaction of its own, so that the
// database's write lock is never held long.
//
// Write-ahead lines are read while the move holds the database's write lock:
// a burn holds it from before its lines are written until they are settled,
// so every line seen then belongs to a burn that is over, in this program or
// another one sharing the folder.
class RecordMover : public QObject
{
    Q_OBJECT

public:
    explicit RecordMover(const QString &databasePath, QObject *parent = nullptr);
    ~RecordMover() override; // waits for a running move

    // Starts a move unless one runs; finished follows in this object's thread.
    void start();
    bool isRunning() const { return m_thread != nullptr; }

    // One move in the calling thread.
    static RecordMoveResult moveNow(const QString &databasePath);

signals:
    void finished(const RecordMoveResult &result);

private:
    void onThreadFinished();

    QString m_databasePath;
    QThread *m_thread = nullptr;
    QMutex m_mutex;
    RecordMoveResult m_result;
};
