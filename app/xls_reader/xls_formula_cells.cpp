/*
 * Counts the formula cells of an .xls's first worksheet by reading the workbook's own records
 * inside the compound file. open checks the 512-byte header and takes the sector size from it.
 * workbookStream then reads the directory and finds the entry named Workbook or Book. It rebuilds
 * that stream's bytes from regular sectors, whose next sector comes from the FAT through the given
 * FreeXL handle, or from 64-byte mini sectors. walkRecords steps through the BIFF records, first
 * in the globals to find the first worksheet's offset, then in that worksheet to count FORMULA
 * records. Any structural failure gives -1 instead of a partial count.
 */
#include "xls_formula_cells.h"

#include <QFile>
#include <QtEndian>
#include <freexl.h>

namespace {

// Ends a sector chain in both the FAT and the mini sector table; each chain loop stops when it
// reaches this value.
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr int kDirectoryEntrySize = 128;
constexpr int kMiniSectorSize = 64;

// BIFF5/8 record types
constexpr quint16 kFormula = 0x0006;
constexpr quint16 kEndOfSubstream = 0x000A;
constexpr quint16 kSheet = 0x0085;
constexpr quint16 kBeginOfSubstream = 0x0809;

quint16 u16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 u32(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

class CompoundFile
{
public:
    CompoundFile(const QString& path, const void* freexl)
        : m_file(path)
        , m_freexl(freexl)
    {
    }

    bool open()
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        // The header fills the slot of sector -1 whatever the sector size, so sector n starts at
        // (n + 1) * sector size.
        m_header = m_file.read(512);
        if (m_header.size() != 512 || !m_header.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
            return false;
        // Offset 30 holds the sector size as a power of two; only 9 (512 bytes) and 12 (4096
        // bytes) are accepted.
        const quint16 shift = u16(m_header, 30);
        if (shift != 9 && shift != 12)
            return false;
        m_sectorSize = 1 << shift;
        // A chain longer than the file's sector count plus one must revisit a sector, so chain()
        // gives up past it; a 10,000-byte file with 512-byte sectors allows 20 steps.
        m_maxSectors = m_file.size() / m_sectorSize + 1;
        return true;
    }

    // The bytes of the sector chain from start, at most maxBytes of them;
    // empty when the chain leaves the file or loops.
    QByteArray chain(quint32 start, qint64 maxBytes)
    {
        QByteArray bytes;
        quint32 sector = start;
        for (qint64 steps = 0; sector != kEndOfChain && bytes.size() < maxBytes; ++steps) {
            // The steps bound stops a looping FAT; a sector past the end of the file fails the
            // seek or the full read below.
            if (steps > m_maxSectors || !m_file.seek((qint64(sector) + 1) * m_sectorSize))
                return QByteArray();
            const QByteArray data = m_file.read(m_sectorSize);
            // The next sector number comes from FreeXL's FAT, written back into sector; a failed
            // look-up empties the whole result.
            if (data.size() != m_sectorSize || freexl_get_FAT_entry(m_freexl, sector, &sector) != FREEXL_OK)
                return QByteArray();
            bytes += data;
        }
        // Trims the last sector's tail: 700 bytes over 512-byte sectors reads 1024 and keeps 700.
        return bytes.left(int(qMin<qint64>(maxBytes, bytes.size())));
    }

    // The workbook stream ("Workbook", or "Book" of BIFF5).
    QByteArray workbookStream()
    {
        // Header offset 48 holds the directory's first sector; the file size only bounds how much
        // is read.
        const QByteArray directory = chain(u32(m_header, 48), m_file.size());
        QByteArray root;
        quint32 start = 0, size = 0;
        bool found = false;
        for (int at = 0; at + kDirectoryEntrySize <= directory.size(); at += kDirectoryEntrySize) {
            // Offset 64 holds the name's byte length including its terminating null; minus 2 drops
            // the null, and the bound keeps it within the 64-byte name field. A stored 18 for
            // "Workbook" gives 16 bytes, that is 8 UTF-16 characters.
            const int nameBytes = qBound(0, int(u16(directory, at + 64)) - 2, 62);
            const QString name = QString::fromUtf16(reinterpret_cast<const ushort*>(directory.constData() + at), nameBytes / 2);
            const char type = directory.at(at + 66);
            // Type 5 marks the root entry, whose start sector is the mini stream's; only the first
            // root and the first matching stream (type 2) are kept.
            if (type == 5 && root.isNull()) {
                root = directory.mid(at, kDirectoryEntrySize);
            } else if (type == 2 && !found
                       && (name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) == 0
                           || name.compare(QLatin1String("Book"), Qt::CaseInsensitive) == 0)) {
                // Each entry keeps its start sector at 116 and its size at 120; only the low 32
                // bits of the size are read.
                start = u32(directory, at + 116);
                size = u32(directory, at + 120);
                found = true;
            }
        }
        // A stream larger than the file cannot be real, and this also bounds the reads below.
        if (!found || qint64(size) > m_file.size())
            return QByteArray();
        // Header offset 56 holds the cutoff: streams of at least that size live in regular
        // sectors, and smaller ones live in the mini stream.
        if (size >= u32(m_header, 56))
            return chain(start, size);
        // A small stream lives in the mini stream, in 64-byte sectors
        // chained by the mini sector table.
        if (root.isNull())
            return QByteArray();
        // The mini stream is the root entry's regular chain, and the mini sector table starts at
        // header offset 60.
        const QByteArray miniStream = chain(u32(root, 116), m_file.size());
        const QByteArray miniTable = chain(u32(m_header, 60), m_file.size());
        QByteArray bytes;
        quint32 sector = start;
        for (int steps = 0; sector != kEndOfChain && bytes.size() < int(size); ++steps) {
            // Mini sector n lies at n * 64 within the mini stream, so sector 3 is at byte 192.
            const qint64 at = qint64(sector) * kMiniSectorSize;
            // Steps are bounded by the mini stream's sector count to stop a loop, and both the
            // sector and its 4-byte table entry must lie in what was read.
            if (steps > miniStream.size() / kMiniSectorSize || at + kMiniSectorSize > miniStream.size()
                || qint64(sector) * 4 + 4 > miniTable.size())
                return QByteArray();
            bytes += miniStream.mid(int(at), kMiniSectorSize);
            sector = u32(miniTable, int(sector) * 4);
        }
        // A chain that ends before size bytes were gathered gives nothing.
        return bytes.size() >= int(size) ? bytes.left(int(size)) : QByteArray();
    }

private:
    QFile m_file;
    const void* m_freexl;
    QByteArray m_header;
    int m_sectorSize = 512;
    qint64 m_maxSectors = 0;
};

// Walks the records from offset: the type and data of each, until visit
// says stop or the stream ends; false when a record leaves the stream.
template<typename Visit>
bool walkRecords(const QByteArray& stream, int offset, Visit visit)
{
    for (int at = offset; at + 4 <= stream.size();) {
        const quint16 type = u16(stream, at);
        const int length = u16(stream, at + 2);
        // A record whose data runs past the stream makes the walk report failure.
        if (at + 4 + length > stream.size())
            return false;
        // A visitor that says stop makes the walk complete, so it returns true.
        if (!visit(type, at + 4, length))
            return true;
        at += 4 + length;
    }
    // Running out of stream without a stop means no end-of-substream was seen.
    return false;
}

} // namespace

int countFirstWorksheetFormulaCells(const QString& path, const void* freexlHandle)
{
    CompoundFile file(path, freexlHandle);
    if (!file.open())
        return -1;
    const QByteArray stream = file.workbookStream();
    // The stream must open with a begin-of-substream record, that of the globals.
    if (stream.size() < 4 || u16(stream, 0) != kBeginOfSubstream)
        return -1;

    // The globals name each sheet with the offset of its records; the
    // first of type worksheet (0) is the one FreeXL reads.
    qint64 sheetOffset = -1;
    walkRecords(stream, 0, [&](quint16 type, int data, int length) {
        // A SHEET record's data holds the substream offset in its first 4 bytes and the sheet type
        // at byte 5; length 6 makes that byte readable. The walk stops at the first worksheet or
        // at the globals' end.
        if (type == kSheet && length >= 6 && stream.at(data + 5) == 0) {
            sheetOffset = u32(stream, data);
            return false;
        }
        return type != kEndOfSubstream;
    });
    // The offset must land on a begin-of-substream record inside the stream.
    if (sheetOffset < 0 || sheetOffset + 4 > stream.size() || u16(stream, int(sheetOffset)) != kBeginOfSubstream)
        return -1;

    int formulas = 0;
    // Counting stops at the worksheet's end-of-substream; a truncated record or a stream ending
    // first gives -1.
    const bool whole = walkRecords(stream, int(sheetOffset), [&](quint16 type, int, int) {
        formulas += type == kFormula ? 1 : 0;
        return type != kEndOfSubstream;
    });
    return whole ? formulas : -1;
}
