// Builds "ORV.FW" image files for tests: valid ones, and broken ones through
// the overrides. The bytes are laid out from the file format's offsets, not
// from the library's records, so a layout fault in the library shows.
#ifndef IMAGE_BUILDER_H
#define IMAGE_BUILDER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct ImageComponent {
    QByteArray name;
    QByteArray data;
    QByteArray partition = "part";
    QByteArray magic = "FWC";
    QByteArray attributes;
    uint32_t ram = 0;
    std::optional<uint32_t> crc;    // default: the CRC-32 the virtual chip computes
    std::optional<uint32_t> offset; // default: where the builder puts the data
    std::optional<uint32_t> size;   // default: the data's length
};

class ImageBuilder
{
public:
    ImageBuilder &add(const ImageComponent &component);
    ImageBuilder &addComponent(const QByteArray &name, const QByteArray &data);

    // Header texts and numbers.
    QByteArray magic = QByteArrayLiteral("ORV.FW");
    QByteArray platform = "plat";
    QByteArray product = "prod";
    QByteArray version = "1.0";
    QByteArray mediaType = "mmc";
    uint32_t mediaDev = 0;
    QByteArray mediaId = "media";
    uint32_t exFlag = 0;

    QByteArray metaTail;   // bytes after the last entry inside the table (< 512: ignored)
    QByteArray ex;         // extension region at the end
    QByteArray trailing;   // bytes after everything, counted by no size field
    // Header size fields; unset: the real sizes.
    std::optional<uint32_t> metaSize;
    std::optional<uint32_t> fileSize;
    std::optional<uint32_t> exSize;

    QByteArray build() const;
    // Writes the image into dir under fileName; the file's path.
    QString write(const QString &dir, const QString &fileName = QStringLiteral("test.img")) const;

    // Offset of component i's data in the built file.
    uint32_t dataOffset(int i) const;

    // A text field of exactly `size` bytes (no NUL inside): for unterminated
    // names.
    static QByteArray filled(char c, int size) { return QByteArray(size, c); }

private:
    QList<ImageComponent> m_components;
};

#endif
