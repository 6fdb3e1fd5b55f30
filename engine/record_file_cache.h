#pragma once

#include "record_file_index.h"
#include "recovery_file.h"

#include <QString>
#include <QtGlobal>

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
// exists but cannot be read.
bool index(const QString &path, std::shared_ptr<const RecordFileIndex> *index, QString *error,
           RecoveryFile::FileProblem *problem = nullptr, int lockWaitMs = RecoveryFile::defaultLockWaitMs);

// How many times a file was read into an index since the start, for tests
// and benchmarks.
quint64 readCount();

} // namespace RecordFileCache
