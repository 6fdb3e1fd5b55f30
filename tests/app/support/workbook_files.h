#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Makers of workbook files for the workbook tests, each writing into a
// path the test chose (inside its own temporary folder).
namespace workbook_files {

// One entry of a zip made by hand: the bytes as they stand in the file and
// what its headers state, which a test may make lie.
struct ZipMember
{
    QString name;
    QByteArray data;           // stored bytes, raw deflate data when deflated
    bool deflated = false;
    quint32 crc = 0;           // of the uncompressed bytes
    quint32 statedSize = 0;    // uncompressed size in the headers
    quint32 statedDataSize = 0; // size of data in the headers
};

// Raw deflate data made piece by piece; long repeats cost little time and
// memory, as each repeat of a unit reuses the unit's compressed blocks.
class DeflatedBytes
{
public:
    DeflatedBytes();
    ~DeflatedBytes();
    void append(const QByteArray& bytes);
    void appendRepeated(const QByteArray& unit, qint64 count);
    // The finished member, with honest checksum and sizes.
    ZipMember finish(const QString& name);

private:
    void deflateInto(void* stream, const QByteArray& bytes, int flush, QByteArray* out);

    void* m_stream;
    QByteArray m_data;
    quint32 m_crc = 0;
    quint64 m_size = 0;
};

ZipMember storedMember(const QString& name, const QByteArray& bytes);
ZipMember deflatedMember(const QString& name, const QByteArray& bytes);

// Writes the members in order. With lastAfterDirectory the last member's
// bytes come after the central directory, at the end of the file, so that
// its stated data size may reach past the end.
bool writeZipMembers(const QString& path, const QVector<ZipMember>& members, bool lastAfterDirectory = false);

// A zip holding exactly the given parts (name -> bytes), stored uncompressed
// so that a test can find and change bytes of a part in the file.
bool writeZip(const QString& path, const QMap<QString, QByteArray>& parts);

// The parts of a minimal .xlsx with one worksheet whose <sheetData> content
// is given; sharedStrings is the <sst> content (no part when empty).
// absoluteTargets writes "/xl/..." relationship targets, as some producers do.
QMap<QString, QByteArray> xlsxParts(const QByteArray& sheetData, const QByteArray& sharedStrings = {},
                                    bool absoluteTargets = false);

// The stored members of those parts, in name order (the worksheet last),
// with each given member in place of the part of its name.
QVector<ZipMember> xlsxMembers(const QMap<QString, QByteArray>& parts, const QVector<ZipMember>& replacements = {});

// A first sheet with B2 "SN0001", C2 12345678, D2 1.5, B4 "中文值",
// D4 "tail", and a second sheet "Other", written by libxlsxwriter.
bool writeSampleWithLibxlsxwriter(const QString& path, bool constantMemory);

// The same sample written by openpyxl through /usr/bin/python3; false with a
// reason when python3 or openpyxl is missing.
bool writeSampleWithOpenpyxl(const QString& path, QString* reason);

// The cells of the first worksheet as texts through WorkbookReader, row n at
// index n - 1 (rows without cells empty). *error, when asked for, gets the
// reader's error text (empty when it read to the end).
QVector<QStringList> readRowTexts(const QString& path, QString* error = nullptr);

} // namespace workbook_files
