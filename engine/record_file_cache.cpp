#include "record_file_cache.h"

#include <QList>

#include <atomic>
#include <mutex>

#include <time.h>

namespace RecordFileCache {

namespace {

// Timestamps of a file system may advance in steps (up to 2 s on FAT): a
// file read less than that after its last change may change again without
// a new modification time.
constexpr qint64 timeStepNs = qint64(2) * 1000000000;
// Two files per folder; tests and a folder change bring a few more.
constexpr int keptFiles = 8;

struct Entry {
    QString path;
    RecoveryFile::FileKey key;
    qint64 readAtNs = 0; // the wall clock when the key was taken
    std::shared_ptr<const RecordFileIndex> index;
};

// A pthread mutex rather than a QMutex: ThreadSanitizer sees what it orders.
struct Cache {
    std::mutex mutex;
    QList<Entry> entries; // most recently used first
    std::atomic<quint64> reads{0};
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

qint64 wallClockNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The entry of the path, moved to the front; null when none.
Entry *find(Cache &cache, const QString &path)
{
    for (int i = 0; i < cache.entries.size(); ++i) {
        if (cache.entries.at(i).path == path) {
            cache.entries.move(i, 0);
            return &cache.entries.first();
        }
    }
    return nullptr;
}

void store(Cache &cache, Entry entry)
{
    std::lock_guard<std::mutex> locker(cache.mutex);
    if (Entry *kept = find(cache, entry.path)) {
        *kept = std::move(entry);
        return;
    }
    cache.entries.prepend(std::move(entry));
    while (cache.entries.size() > keptFiles)
        cache.entries.removeLast();
}

void forget(Cache &cache, const QString &path)
{
    std::lock_guard<std::mutex> locker(cache.mutex);
    if (find(cache, path))
        cache.entries.removeFirst();
}

const std::shared_ptr<const RecordFileIndex> &noFile()
{
    static const auto empty = std::make_shared<const RecordFileIndex>();
    return empty;
}

} // namespace

bool index(const QString &path, std::shared_ptr<const RecordFileIndex> *index, QString *error,
           RecoveryFile::FileProblem *problem, int lockWaitMs, const std::atomic_bool *stop)
{
    Cache &shared = cache();
    Entry kept;
    {
        std::lock_guard<std::mutex> locker(shared.mutex);
        if (const Entry *entry = find(shared, path))
            kept = *entry;
    }
    qint64 readAtNs = 0;
    const auto isKnown = [&](const RecoveryFile::FileKey &key) {
        readAtNs = wallClockNs();
        if (kept.index && key == kept.key && key.modifiedNs < kept.readAtNs - timeStepNs)
            return true;
        // The old index goes before the file is read again: both at once
        // would take twice the file's size. A look-up meanwhile finds none
        // kept and waits for this read.
        if (kept.index) {
            kept.index.reset();
            forget(shared, path);
        }
        return false;
    };
    RecoveryFile::Lines lines;
    bool wasRead = false;
    if (!RecoveryFile::readUnlessKnown(path, isKnown, &lines, &wasRead, error, problem, lockWaitMs, stop)) {
        if (!stop || !stop->load())
            forget(shared, path);
        return false;
    }
    if (!lines.key.exists) {
        forget(shared, path);
        *index = noFile();
        return true;
    }
    if (!wasRead) {
        *index = kept.index;
        return true;
    }
    ++shared.reads;
    const RecoveryFile::FileKey key = lines.key;
    auto built = RecordFileIndex::build(path, std::move(lines), stop);
    if (!built) {
        if (problem)
            *problem = RecoveryFile::FileProblem::None;
        *error = QStringLiteral("stopped");
        return false;
    }
    store(shared, {path, key, readAtNs, built});
    *index = std::move(built);
    return true;
}

bool currentKey(const QString &path, RecoveryFile::FileKey *key, QString *error, RecoveryFile::FileProblem *problem,
                int lockWaitMs)
{
    return RecoveryFile::currentKey(path, key, error, problem, lockWaitMs);
}

std::shared_ptr<const RecordFileIndex> cached(const QString &path, const RecoveryFile::FileKey &key)
{
    if (!key.exists)
        return noFile();
    Cache &shared = cache();
    std::lock_guard<std::mutex> locker(shared.mutex);
    const Entry *entry = find(shared, path);
    return entry && entry->key == key ? entry->index : nullptr;
}

void forget(const QString &path)
{
    forget(cache(), path);
}

quint64 readCount()
{
    return cache().reads.load();
}

} // namespace RecordFileCache
