/*
 * Builds zip archives byte by byte for the workbook reader's tests, and writes and reads back
 * sample workbooks. Members come from storedMember, deflatedMember or a DeflatedBytes stream,
 * which can also repeat a unit cheaply to make large members. writeZipMembers lays out each local
 * header with its data, then the central directory and the end record, and can place the last
 * member after the end record. xlsxParts gives the parts of a one-sheet package, xlsxMembers turns
 * them into stored members with some swapped by name, and readRowTexts reads the first sheet back
 * as text.
 */
#include "support/workbook_files.h"

#include "support/data_source_files.h"
#include "workbook/workbook_reader.h"

#include <QFile>
#include <QtEndian>
#include <zlib.h>

namespace workbook_files {

namespace {

// The deflater handles are passed around as void*; this casts them back to zlib's stream.
z_stream* zstream(void* stream)
{
    return static_cast<z_stream*>(stream);
}

void* newDeflater(int level)
{
    auto* stream = new z_stream{};
    // Negative window bits give raw deflate data without zlib's header and checksum, which is the
    // form a zip member holds.
    deflateInit2(stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); // raw, as in zips
    return stream;
}

void deleteDeflater(void* stream)
{
    deflateEnd(zstream(stream));
    delete zstream(stream);
}

// Keeps the low 16 bits, little-endian as zip fields are; 0x21 becomes the bytes 21 00.
void put16(QByteArray* out, quint32 value)
{
    char bytes[2];
    qToLittleEndian(quint16(value), bytes);
    out->append(bytes, 2);
}

void put32(QByteArray* out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out->append(bytes, 4);
}

// A local header (signature 0x04034b50) or a central directory entry
// (0x02014b50) of one member, whose local header stands at offset.
QByteArray memberHeader(const ZipMember& member, bool central, quint32 offset)
{
    const QByteArray name = member.name.toUtf8();
    QByteArray out;
    put32(&out, central ? 0x02014b50 : 0x04034b50);
    if (central)
        put16(&out, 20); // made by
    put16(&out, 20);     // needed to extract
    put16(&out, 0);      // flags
    put16(&out, member.deflated ? Z_DEFLATED : 0);
    put16(&out, 0);      // time
    // The DOS date packs the day in bits 0–4 and the month in bits 5–8 over year 0 = 1980: 1 + (1
    // << 5) = 0x21.
    put16(&out, 0x21);   // date: 1980-01-01
    put32(&out, member.crc);
    // The header takes both sizes from the stated fields, compressed size first, not from the
    // member's data.
    put32(&out, member.statedDataSize);
    put32(&out, member.statedSize);
    put16(&out, quint32(name.size()));
    put16(&out, 0); // extra field
    if (central) {
        put16(&out, 0); // comment
        put16(&out, 0); // disk
        put16(&out, 0); // internal attributes
        put32(&out, 0); // external attributes
        // Only the central entry carries the offset of the local header; local headers pass 0,
        // which is unused.
        put32(&out, offset);
    }
    // The name is the last bytes of a header, since there is no extra field or comment;
    // writeZipMembers relies on this to find the offset field.
    return out + name;
}

} // namespace

DeflatedBytes::DeflatedBytes()
    : m_stream(newDeflater(Z_BEST_SPEED))
{
}

DeflatedBytes::~DeflatedBytes()
{
    deleteDeflater(m_stream);
}

void DeflatedBytes::deflateInto(void* stream, const QByteArray& bytes, int flush, QByteArray* out)
{
    z_stream* z = zstream(stream);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z->avail_in = uInt(bytes.size());
    char buffer[64 * 1024];
    // Repeats until a pass leaves output room and all input is consumed, so a 64 KiB buffer filled
    // exactly is drained again; each pass appends what deflate produced.
    do {
        z->next_out = reinterpret_cast<Bytef*>(buffer);
        z->avail_out = sizeof buffer;
        deflate(z, flush);
        out->append(buffer, int(sizeof buffer - z->avail_out));
    } while (z->avail_out == 0 || z->avail_in > 0);
}

void DeflatedBytes::append(const QByteArray& bytes)
{
    deflateInto(m_stream, bytes, Z_NO_FLUSH, &m_data);
    // The CRC and size follow the uncompressed bytes, as the zip header needs.
    m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
    m_size += quint64(bytes.size());
}

// A full flush leaves the stream byte-aligned with nothing to refer back
// to, so blocks that a fresh deflater made of the unit may follow as often
// as wanted, and the stream goes on after them.
void DeflatedBytes::appendRepeated(const QByteArray& unit, qint64 count)
{
    deflateInto(m_stream, QByteArray(), Z_FULL_FLUSH, &m_data);
    void* unitStream = newDeflater(Z_BEST_COMPRESSION); // made once: worth the time
    QByteArray blocks;
    // The unit is deflated once, ending in a full flush, so its blocks stand alone and copying
    // them count times decodes as count copies of the unit.
    deflateInto(unitStream, unit, Z_FULL_FLUSH, &blocks);
    deleteDeflater(unitStream);
    const uLong unitCrc = crc32(0, reinterpret_cast<const Bytef*>(unit.constData()), uInt(unit.size()));
    for (qint64 i = 0; i < count; ++i) {
        m_data += blocks;
        // crc32_combine extends the running CRC as if unit.size() more bytes with unitCrc had been
        // hashed, so no copy is hashed again.
        m_crc = quint32(crc32_combine(m_crc, unitCrc, unit.size()));
    }
    m_size += quint64(unit.size()) * quint64(count);
}

ZipMember DeflatedBytes::finish(const QString& name)
{
    // Z_FINISH writes the final block; finish keeps only the low 32 bits of the size.
    deflateInto(m_stream, QByteArray(), Z_FINISH, &m_data);
    return {name, m_data, true, m_crc, quint32(m_size), quint32(m_data.size())};
}

ZipMember storedMember(const QString& name, const QByteArray& bytes)
{
    // A stored member's data is its content, so both stated sizes equal its length.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
    return {name, bytes, false, crc, quint32(bytes.size()), quint32(bytes.size())};
}

ZipMember deflatedMember(const QString& name, const QByteArray& bytes)
{
    DeflatedBytes deflated;
    deflated.append(bytes);
    return deflated.finish(name);
}

bool writeZipMembers(const QString& path, const QVector<ZipMember>& members, bool lastAfterDirectory)
{
    QByteArray body;
    QByteArray directory;
    QByteArray trailer; // a member placed after the directory
    for (int i = 0; i < members.size(); ++i) {
        const ZipMember& member = members.at(i);
        // With lastAfterDirectory the last member is held back and written after the end record.
        const bool last = lastAfterDirectory && i == members.size() - 1;
        if (last) {
            trailer = memberHeader(member, false, 0) + member.data;
            continue;
        }
        // The central entry points at the local header's offset, which is the body's length so
        // far.
        directory += memberHeader(member, true, quint32(body.size()));
        body += memberHeader(member, false, 0) + member.data;
    }
    QByteArray end;
    if (lastAfterDirectory) {
        // the trailer's local header follows the end record
        directory += memberHeader(members.last(), true, 0);
    }
    // The directory follows the body directly; the trailer is not part of the body.
    const quint32 directoryOffset = quint32(body.size());
    put32(&end, 0x06054b50);
    put16(&end, 0);
    put16(&end, 0);
    // The entry counts include a trailer member, which has a central entry too.
    put16(&end, quint32(members.size()));
    put16(&end, quint32(members.size()));
    put32(&end, quint32(directory.size()));
    put32(&end, directoryOffset);
    put16(&end, 0);
    if (lastAfterDirectory) {
        // now that the directory's size is known, point the last entry at
        // the trailer: its offset field is the 4 bytes before its name
        const quint32 trailerOffset = quint32(body.size() + directory.size() + end.size());
        // The last central entry ends with its offset and then its name: for a 24-byte name in a
        // 300-byte directory the field starts at 300 − 24 − 4 = 272.
        const int field = directory.size() - members.last().name.toUtf8().size() - 4;
        qToLittleEndian(trailerOffset, directory.data() + field);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray all = body + directory + end + trailer;
    // True only when every byte was written.
    return file.write(all) == all.size();
}

bool writeZip(const QString& path, const QMap<QString, QByteArray>& parts)
{
    QVector<ZipMember> members;
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        members.append(storedMember(it.key(), it.value()));
    return writeZipMembers(path, members);
}

QVector<ZipMember> xlsxMembers(const QMap<QString, QByteArray>& parts, const QVector<ZipMember>& replacements)
{
    QVector<ZipMember> members;
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it) {
        ZipMember member = storedMember(it.key(), it.value());
        for (const ZipMember& replacement : replacements) {
            // A later replacement with the same name wins; a replacement whose name matches no
            // part is left out.
            if (replacement.name == it.key())
                member = replacement;
        }
        members.append(member);
    }
    return members;
}

QMap<QString, QByteArray> xlsxParts(const QByteArray& sheetData, const QByteArray& sharedStrings, bool absoluteTargets)
{
    const QByteArray ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // With absoluteTargets the workbook's relationships name "/xl/worksheets/sheet1.xml" instead
    // of a target relative to the xl folder.
    const QByteArray prefix = absoluteTargets ? "/xl/" : "";
    QMap<QString, QByteArray> parts;
    parts["_rels/.rels"] = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"" + relNs + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                           "</Relationships>";
    parts["xl/workbook.xml"] = "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + relNs + "\">"
                               "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    QByteArray rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"" + relNs + "/worksheet\" Target=\"" + prefix + "worksheets/sheet1.xml\"/>";
    // An empty sharedStrings gives no shared strings part and no relationship to it.
    if (!sharedStrings.isEmpty()) {
        rels += "<Relationship Id=\"rId2\" Type=\"" + relNs + "/sharedStrings\" Target=\"" + prefix + "sharedStrings.xml\"/>";
        parts["xl/sharedStrings.xml"] = "<?xml version=\"1.0\"?><sst xmlns=\"" + ns + "\">" + sharedStrings + "</sst>";
    }
    parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    // sheetData goes in unchanged; the caller writes the row and cell elements.
    parts["xl/worksheets/sheet1.xml"] = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" + sheetData
                                        + "</sheetData></worksheet>";
    return parts;
}

namespace {

// The sample's cells, in row order.
QList<data_source_files::Cell> sampleCells()
{
    // Rows 1 and 3, and column 1, hold no cells, and row 4 has no cell in column 3.
    return {{2, 2, QStringLiteral("SN0001")},
            {2, 3, 12345678.0},
            {2, 4, 1.5},
            {4, 2, QStringLiteral("中文值")},
            {4, 4, QStringLiteral("tail")}};
}

} // namespace

bool writeSampleWithLibxlsxwriter(const QString& path, bool constantMemory)
{
    // The sample fills the first sheet, followed by an empty sheet named "Other".
    return data_source_files::writeWithLibxlsxwriter(path, sampleCells(), constantMemory, {QStringLiteral("Other")});
}

bool writeSampleWithOpenpyxl(const QString& path, QString* reason)
{
    return data_source_files::writeWithOpenpyxl(path, sampleCells(), reason, {QStringLiteral("Other")});
}

QVector<QStringList> readRowTexts(const QString& path, QString* error)
{
    QVector<QStringList> rows;
    WorkbookReader reader;
    // If the file or its first sheet cannot be opened, rows stays empty and error carries the
    // reader's message.
    if (reader.open(path) && reader.openFirstWorksheet()) {
        WorksheetRow row;
        while (reader.readRow(&row)) {
            // Each row is stored at its number minus one, and rows the reader skips stay as empty
            // lists; the sample's rows 2 and 4 give four entries, with entries 0 and 2 empty.
            rows.resize(row.number);
            QStringList texts;
            for (const QVariant& cell : qAsConst(row.cells))
                texts << cell.toString();
            rows[row.number - 1] = texts;
        }
    }
    // The reader's error string is copied whether reading succeeded or not.
    if (error)
        *error = reader.errorString();
    return rows;
}

} // namespace workbook_files
