#pragma once

#include <QString>

// A zip archive read through libminizip's unzip API (the same copy of it
// that libxlsxwriter writes with).
class ZipArchive
{
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // False with the reason when the file is no readable zip.
    bool open(const QString& path, QString* error);
    const QString& path() const { return m_path; }

    // Makes the named entry (letter case ignored) the current one.
    bool locate(const QString& name);
    // Entries that the central directory lists; -1 when it cannot be read.
    qint64 entryCount() const;
    // Steps through the entries: the first, then the next; false past the last.
    bool firstEntry();
    bool nextEntry();
    QString currentName() const;

    void* handle() const { return m_zip; }

private:
    QString m_path;
    void* m_zip = nullptr;
};

// The current entry of a ZipArchive, read once from start to end. Only the
// bytes actually decompressed count: at most sizeLimit of them are read, and
// the entry is whole only when it gives exactly the size its header states
// and its checksum matches.
class ZipEntry
{
public:
    explicit ZipEntry(ZipArchive* archive);
    ~ZipEntry();
    ZipEntry(const ZipEntry&) = delete;
    ZipEntry& operator=(const ZipEntry&) = delete;

    bool open(qint64 sizeLimit);
    // The number of bytes given (> 0), 0 at the end of a whole entry, -1 on
    // a fault: see errorString() and limitExceeded(). After a fault or the
    // end every call gives the same again.
    qint64 read(char* data, qint64 size);
    void close();

    qint64 bytesRead() const { return m_read; }
    qint64 sizeLimit() const { return m_sizeLimit; }
    bool limitExceeded() const { return m_limitExceeded; }
    // Why the entry cannot be read, e.g. "it ends after 10 of 20 bytes".
    QString errorString() const { return m_error; }

private:
    qint64 fail(const QString& error);

    ZipArchive* m_archive;
    bool m_open = false;
    bool m_ended = false;
    bool m_limitExceeded = false;
    qint64 m_sizeLimit = 0;
    quint64 m_statedSize = 0;
    qint64 m_read = 0;
    QString m_error;
};

// A size in the units that people read: "1 GiB", "512 MiB", "300 bytes".
QString byteSizeText(qint64 bytes);
