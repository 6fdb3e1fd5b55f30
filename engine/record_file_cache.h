#pragma once

#include "record_file_index.h"
#include "recovery_file.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

// The indexes of the record files, kept for the whole process so that a
// file that has not changed is not read again for every burn and import.
// Whether it changed is told by its key, taken with fstat on the file as
// opened and locked for the read: the file is read again whenever the key
// differs, and also while its modification time lies within 2 s of the
// read kept (a change within the file system's time step may leave the key
// as it was). Thread-safe: the burn page and the record mover share it.
namespace RecordFileCache {

// The index of the file at the path as it stands now (an empty one when
// there is no file). False, with the reason and its class, when the file
// exists but cannot be read; once *stop is set a read under way gives up
// soon (false, FileProblem::None, error "stopped").
bool index(const QString &path, std::shared_ptr<const RecordFileIndex> *index, QString *error,
           RecoveryFile::FileProblem *problem = nullptr, int lockWaitMs = RecoveryFile::defaultLockWaitMs,
           const std::atomic_bool *stop = nullptr);

// The key of the file as it stands now: opened without blocking and without
// following links, locked shared (within the wait, charged to the thread's
// open DatabaseWaitScope), fstat'ed; nothing read. key->exists is false when
// there is no file. False, with the reason and its class, when it cannot be
// opened or locked (the FileProblem a read would give).
bool currentKey(const QString &path, RecoveryFile::FileKey *key, QString *error,
                RecoveryFile::FileProblem *problem = nullptr, int lockWaitMs = RecoveryFile::defaultLockWaitMs);

// The index kept for exactly this key (an empty index for the key of no
// file); null when none is kept for it. Unlike index(), it takes an index
// read within 2 s of the file's last change: for a caller that holds what
// keeps the file from changing (the database's write lock, under which no
// burn writes the files), or that checks again under it (a load's look-ups:
// the burn that takes a row looks at the files again under the lock).
std::shared_ptr<const RecordFileIndex> cached(const QString &path, const RecoveryFile::FileKey &key);

// Drops the index kept for the path: for one who reads the whole file
// itself now (a move), so that the file is not held twice. The next
// look-up has it read again.
void forget(const QString &path);

// How many times a file was read into an index since the start, for tests
// and benchmarks.
quint64 readCount();

} // namespace RecordFileCache
