/*
 * Lays out a firmware image as a 2048-byte header, then a table of one 512-byte entry per
 * component followed by metaTail, then each component's data in the order added, then ex and
 * trailing. build() fills every entry and the header from the fields, filling each unset optional
 * with the real offset, size or CRC. dataOffset() gives the offset that build() places a
 * component's data at. write() saves build()'s bytes to a file and returns its path.
 */
#include "image_builder.h"

#include "chip_fwc.h"

#include <QDir>
#include <QFile>

namespace {

constexpr int kHeaderLen = 2048;
constexpr int kEntryLen = 512;

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void putLe32(QByteArray &buf, int offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        buf[offset + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Copies text into its field; a text as long as the field has no NUL.
void putText(QByteArray &buf, int offset, int size, const QByteArray &text)
{
    // Bytes past the text keep the buffer's zero fill, and a longer text is cut at the field's
    // size.
    const int n = std::min(size, static_cast<int>(text.size()));
    for (int i = 0; i < n; ++i)
        buf[offset + i] = text[i];
}

} // namespace

ImageBuilder &ImageBuilder::add(const ImageComponent &component)
{
    m_components.append(component);
    return *this;
}

ImageBuilder &ImageBuilder::addComponent(const QByteArray &name, const QByteArray &data)
{
    ImageComponent c;
    c.name = name;
    c.data = data;
    return add(c);
}

uint32_t ImageBuilder::dataOffset(int i) const
{
    // Data starts after the header, every entry and metaTail; with two components, no metaTail and
    // a first component of 100 bytes, component 1 starts at 2048 + 1024 + 100 = 3172.
    uint32_t offset = kHeaderLen + static_cast<uint32_t>(m_components.size() * kEntryLen + metaTail.size());
    for (int k = 0; k < i; ++k)
        offset += static_cast<uint32_t>(m_components[k].data.size());
    return offset;
}

QByteArray ImageBuilder::build() const
{
    QByteArray table(m_components.size() * kEntryLen, '\0');
    QByteArray data;
    for (int i = 0; i < m_components.size(); ++i) {
        const ImageComponent &c = m_components[i];
        const int e = i * kEntryLen;
        putText(table, e + 0, 8, c.magic);
        putText(table, e + 8, 64, c.name);
        putText(table, e + 72, 64, c.partition);
        putLe32(table, e + 136, c.offset.value_or(dataOffset(i)));
        putLe32(table, e + 140, c.size.value_or(static_cast<uint32_t>(c.data.size())));
        // The default CRC comes from the virtual chip's own routine, so an image built with no
        // override passes its check.
        putLe32(table, e + 144, c.crc.value_or(vchip::crc32(c.data)));
        putLe32(table, e + 148, c.ram);
        putText(table, e + 152, 64, c.attributes);
        data += c.data;
    }
    table += metaTail;

    QByteArray header(kHeaderLen, '\0');
    putText(header, 0, 8, magic);
    putText(header, 8, 64, platform);
    putText(header, 72, 64, product);
    putText(header, 136, 64, version);
    putText(header, 200, 64, mediaType);
    putLe32(header, 264, mediaDev);
    putText(header, 268, 64, mediaId);
    putLe32(header, 332, kHeaderLen);
    putLe32(header, 336, metaSize.value_or(static_cast<uint32_t>(table.size())));
    // Where the data begins; since the table size includes metaTail, this equals dataOffset(0).
    putLe32(header, 340, static_cast<uint32_t>(kHeaderLen + table.size()));
    putLe32(header, 344, fileSize.value_or(static_cast<uint32_t>(data.size())));
    putLe32(header, 348, exFlag);
    putLe32(header, 352, static_cast<uint32_t>(kHeaderLen + table.size() + data.size()));
    putLe32(header, 356, exSize.value_or(static_cast<uint32_t>(ex.size())));
    return header + table + data + ex + trailing;
}

QString ImageBuilder::write(const QString &dir, const QString &fileName) const
{
    const QString path = QDir(dir).filePath(fileName);
    QFile file(path);
    // An empty path means the file could not be opened or was not written in full.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    const QByteArray bytes = build();
    if (file.write(bytes) != bytes.size())
        return QString();
    return path;
}
