/*
 * Wraps minizip's unzip handle: ZipArchive opens the file and selects a current entry by name or
 * by stepping through the central directory, and ZipEntry reads that selected entry. Call
 * ZipArchive::open first, then locate or step to an entry, then ZipEntry::open, then read until it
 * gives 0 or -1. Both classes act on the one current entry that minizip keeps per handle, so
 * moving the archive to another entry while a ZipEntry is open changes what it reads.
 */
#include "workbook/zip_reader.h"

#include <QDir>
#include <QFile>
#include <unzip.h>

#include <algorithm>
#include <climits>

namespace {

unzFile zipOf(const ZipArchive* archive)
{
    // The header keeps the handle as void* so it need not include unzip.h; it is cast back here.
    return static_cast<unzFile>(archive->handle());
}

// What a minizip or zlib result code means for the file being read.
QString zipErrorText(int code)
{
    QString what;
    switch (code) {
    case UNZ_ERRNO:
        what = QStringLiteral("the file could not be read to the end");
        break;
    case UNZ_BADZIPFILE:
        what = QStringLiteral("its zip structure is broken");
        break;
    case UNZ_CRCERROR:
        what = QStringLiteral("a checksum does not match");
        break;
    case Z_DATA_ERROR:
        what = QStringLiteral("its compressed data is broken");
        break;
    case Z_BUF_ERROR:
        what = QStringLiteral("its compressed data ends early");
        break;
    case Z_MEM_ERROR:
        what = QStringLiteral("not enough memory");
        break;
    default:
        what = QStringLiteral("the zip library failed");
        break;
    }
    return QStringLiteral("%1, zip error %2").arg(what).arg(code);
}

} // namespace

QString byteSizeText(qint64 bytes)
{
    const qint64 kib = 1024, mib = kib * 1024, gib = mib * 1024;
    // Whole units only, e.g. 1610612736 is no multiple of a GiB but is one of a MiB, giving "1536
    // MiB"; 1000 gives "1000 bytes".
    if (bytes >= gib && bytes % gib == 0)
        return QStringLiteral("%1 GiB").arg(bytes / gib);
    if (bytes >= mib && bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

ZipArchive::~ZipArchive()
{
    if (m_zip)
        unzClose(zipOf(this));
}

bool ZipArchive::open(const QString& path, QString* error)
{
    m_path = path;
    const QByteArray nativePath = QFile::encodeName(path);
    // A null handle on failure makes every later archive method give false or -1.
    m_zip = unzOpen64(nativePath.constData());
    if (m_zip)
        return true;
    *error = QStringLiteral("Cannot open %1 as a zip archive: the .xlsx workbook is damaged")
                 .arg(QDir::toNativeSeparators(path));
    return false;
}

bool ZipArchive::locate(const QString& name)
{
    // minizip's case-sensitivity argument: 2 compares names without regard to letter case.
    const int caseInsensitive = 2;
    return m_zip && unzLocateFile(zipOf(this), name.toUtf8().constData(), caseInsensitive) == UNZ_OK;
}

qint64 ZipArchive::entryCount() const
{
    unz_global_info64 info;
    if (!m_zip || unzGetGlobalInfo64(zipOf(this), &info) != UNZ_OK)
        return -1;
    return qint64(info.number_entry);
}

bool ZipArchive::firstEntry()
{
    return m_zip && unzGoToFirstFile(zipOf(this)) == UNZ_OK;
}

bool ZipArchive::nextEntry()
{
    return m_zip && unzGoToNextFile(zipOf(this)) == UNZ_OK;
}

QString ZipArchive::currentName() const
{
    char name[1024];
    unz_file_info64 info;
    if (!m_zip || unzGetCurrentFileInfo64(zipOf(this), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return QString();
    return QString::fromUtf8(name);
}

ZipEntry::ZipEntry(ZipArchive* archive)
    : m_archive(archive)
{
}

ZipEntry::~ZipEntry()
{
    close();
}

qint64 ZipEntry::fail(const QString& error)
{
    m_error = error;
    close();
    return -1;
}

bool ZipEntry::open(qint64 sizeLimit)
{
    // Any entry opened before is closed and all state reset, so the answers of read() belong to
    // this entry alone.
    close();
    m_ended = false;
    m_limitExceeded = false;
    m_read = 0;
    m_sizeLimit = sizeLimit;
    m_error.clear();
    unz_file_info64 info;
    int rc = unzGetCurrentFileInfo64(zipOf(m_archive), &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc == UNZ_OK)
        rc = unzOpenCurrentFile(zipOf(m_archive));
    if (rc != UNZ_OK) {
        // fail() leaves m_open and m_ended false, so each later read() gives -1.
        fail(zipErrorText(rc));
        return false;
    }
    m_statedSize = info.uncompressed_size;
    m_open = true;
    return true;
}

qint64 ZipEntry::read(char* data, qint64 size)
{
    if (!m_open)
        return m_ended ? 0 : -1;
    // One byte past the limit tells a part at the limit from one beyond it.
    const qint64 wanted = std::min({size, m_sizeLimit - m_read + 1, qint64(INT_MAX)});
    // E.g. a limit of 100 with 95 read asks for at most 6 bytes; if all 6 come, m_read is 101 and
    // the entry faults. The INT_MAX cap is there because minizip reports the count as an int.
    const int got = unzReadCurrentFile(zipOf(m_archive), data, unsigned(wanted));
    if (got < 0)
        return fail(zipErrorText(got));
    m_read += got;
    if (m_read > m_sizeLimit) {
        m_limitExceeded = true;
        return fail(QStringLiteral("it holds more than %1 once decompressed").arg(byteSizeText(m_sizeLimit)));
    }
    if (got > 0)
        return got;

    // The end: whole only at the stated size, then with a matching checksum
    // (which minizip checks only when the stated size was reached).
    if (quint64(m_read) != m_statedSize) {
        return fail(QStringLiteral("it ends after %1 of the %2 bytes its header states")
                        .arg(m_read)
                        .arg(m_statedSize));
    }
    // Cleared before closing so that fail() does not close the entry a second time.
    m_open = false;
    const int rc = unzCloseCurrentFile(zipOf(m_archive));
    if (rc != UNZ_OK)
        return fail(zipErrorText(rc));
    m_ended = true;
    return 0;
}

void ZipEntry::close()
{
    // Leaves m_ended as it was, so after a whole entry read() still gives 0.
    if (m_open)
        unzCloseCurrentFile(zipOf(m_archive));
    m_open = false;
}
