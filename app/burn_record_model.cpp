#include "burn_record_model.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const int columns = 4;
const qint64 noTime = std::numeric_limits<qint64>::min();
// The room reserved ahead for a listing at most: 4 million rows, 64 MB of
// address space that costs memory only where rows are written.
const int maxExpectedRows = 1 << 22;

const QStringList& headerLabels()
{
    static const QStringList labels{QStringLiteral("Chip ID"), QStringLiteral("ID名称"), QStringLiteral("ID值"),
                                    QStringLiteral("烧写时间")};
    return labels;
}

} // namespace

// The rows' texts, one after another in blocks that never move: a text is
// its length in bytes (a base-128 number) followed by its UTF-8 form, as the
// database gives it. A text is found by its offset: block number and place.
// The empty text is not stored.
class BurnRecordModel::TextPool
{
public:
    static constexpr quint32 empty = 0xffffffff;

    // Empties the pool, keeping its ordinary blocks for the next texts.
    void clear()
    {
        m_blocks.erase(std::remove_if(m_blocks.begin(), m_blocks.end(),
                                      [](const Block& block) { return block.size != blockSize; }),
                       m_blocks.end());
        m_current = noBlock;
        m_used = 0;
    }

    // `empty` for the empty text, and once the pool holds 4 GiB.
    quint32 add(const char* data, size_t size)
    {
        if (size == 0)
            return empty;
        quint8 header[10];
        size_t headerSize = 0;
        for (quint64 rest = size;; rest >>= 7) {
            header[headerSize++] = quint8((rest & 0x7f) | (rest >= 0x80 ? 0x80 : 0));
            if (rest < 0x80)
                break;
        }
        const size_t needed = headerSize + size;
        const size_t block = placeFor(needed);
        if (block >= maxBlocks)
            return empty;
        const size_t place = needed > blockSize ? 0 : m_used;
        if (needed <= blockSize)
            m_used += needed;
        char* out = m_blocks[block].data.get() + place;
        std::memcpy(out, header, headerSize);
        std::memcpy(out + headerSize, data, size);
        return quint32(block << placeBits) | quint32(place);
    }

    quint32 add(const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        return add(utf8.constData(), size_t(utf8.size()));
    }

    QString text(quint32 offset) const
    {
        size_t size = 0;
        const char* data = decode(offset, size);
        return data ? QString::fromUtf8(data, int(size)) : QString();
    }

    bool equals(quint32 offset, const char* data, size_t size) const
    {
        size_t storedSize = 0;
        const char* stored = decode(offset, storedSize);
        return storedSize == size && (size == 0 || std::memcmp(stored, data, size) == 0);
    }

private:
    static constexpr int placeBits = 20;
    static constexpr size_t blockSize = size_t(1) << placeBits; // 1 MiB
    static constexpr size_t maxBlocks = size_t(1) << (32 - placeBits);

    struct Block
    {
        std::unique_ptr<char[]> data; // not zeroed: only written parts are read
        size_t size;
    };

    // The block for `needed` more bytes: the one being filled, the next kept
    // one, a new one, or (for a text larger than a block) one of its own;
    // maxBlocks when the pool is full.
    size_t placeFor(size_t needed)
    {
        if (needed > blockSize)
            return addBlock(needed);
        if (m_current != noBlock && blockSize - m_used >= needed)
            return m_current;
        const auto from = m_blocks.begin() + std::ptrdiff_t(m_current == noBlock ? 0 : m_current + 1);
        const auto next = std::find_if(from, m_blocks.end(), [](const Block& block) { return block.size == blockSize; });
        const size_t block = next != m_blocks.end() ? size_t(next - m_blocks.begin()) : addBlock(blockSize);
        if (block < maxBlocks) {
            m_current = block;
            m_used = 0;
        }
        return block;
    }

    size_t addBlock(size_t size)
    {
        if (m_blocks.size() >= maxBlocks)
            return maxBlocks;
        m_blocks.push_back({std::unique_ptr<char[]>(new char[size]), size});
        return m_blocks.size() - 1;
    }

    const char* decode(quint32 offset, size_t& size) const
    {
        size = 0;
        if (offset == empty)
            return nullptr;
        const char* data = m_blocks[offset >> placeBits].data.get() + (offset & (blockSize - 1));
        for (int shift = 0;; shift += 7) {
            const quint8 byte = quint8(*data++);
            size |= size_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        return data;
    }

    static constexpr size_t noBlock = ~size_t(0);

    std::vector<Block> m_blocks;
    size_t m_current = noBlock; // the ordinary block being filled
    size_t m_used = 0;          // bytes used in it
};

BurnRecordModel::BurnRecordModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_texts(std::make_unique<TextPool>())
{
}

BurnRecordModel::~BurnRecordModel() = default;

int BurnRecordModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int BurnRecordModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant BurnRecordModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columns)
        return QVariant();
    if (role == Qt::DisplayRole)
        return cellText(rowAt(index.row()), index.column());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return QVariant();
}

QVariant BurnRecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns)
        return headerLabels().at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool BurnRecordModel::showListing(const Listing& listing, int expectedRows)
{
    beginResetModel();
    // The memory of the last listing is kept and written again: fresh memory
    // costs more to touch than the rows cost to read.
    m_rows.clear();
    m_rows.reserve(size_t(qBound(0, expectedRows, maxExpectedRows)));
    m_texts->clear();
    m_keyNames.clear();
    m_keyNameIndex.clear();
    m_oddTimes.clear();
    m_localTime = burn_time_count::LocalTimeConverter();
    const bool listed = listing([this](const BurnRecordRow& row) {
        m_rows.push_back(makeRow(row, m_rows.empty() ? nullptr : &m_rows.back()));
    });
    if (listed) {
        // The listing comes newest first by the stored time, equal times by
        // ascending id; the shown time steps back only where summer time
        // ends, so sorting (which keeps equal rows in order) is rarely needed.
        std::reverse(m_rows.begin(), m_rows.end());
        const auto kept = [this](const Row& a, const Row& b) { return shownAbove(b, a); };
        if (!std::is_sorted(m_rows.begin(), m_rows.end(), kept))
            std::stable_sort(m_rows.begin(), m_rows.end(), kept);
    } else {
        m_rows.clear();
    }
    if (m_rows.size() < m_rows.capacity() / 2)
        m_rows.shrink_to_fit(); // a narrow search keeps no room for all
    endResetModel();
    return listed;
}

bool BurnRecordModel::addRows(const Listing& listing)
{
    std::vector<Row> added;
    const bool listed = listing([&](const BurnRecordRow& row) {
        added.push_back(makeRow(row, added.empty() ? nullptr : &added.back()));
    });
    if (!listed || added.empty())
        return listed;

    // In the kept order (the shown one reversed, equal times by descending
    // id), each new row goes below the kept rows of its time, which are all
    // older. The places are found first and filled from the top down, so that
    // filling one moves none of those still to fill.
    const auto kept = [this](const Row& a, const Row& b) { return shownAbove(b, a); };
    std::reverse(added.begin(), added.end());
    std::stable_sort(added.begin(), added.end(), kept);
    std::vector<size_t> places(added.size());
    for (size_t i = 0; i < added.size(); ++i)
        places[i] = size_t(std::lower_bound(m_rows.begin(), m_rows.end(), added[i], kept) - m_rows.begin());
    size_t end = added.size();
    while (end > 0) {
        size_t begin = end - 1;
        while (begin > 0 && places[begin - 1] == places[end - 1])
            --begin;
        const int shownFirst = int(m_rows.size() - places[begin]);
        beginInsertRows(QModelIndex(), shownFirst, shownFirst + int(end - begin) - 1);
        m_rows.insert(m_rows.begin() + std::ptrdiff_t(places[begin]), added.begin() + std::ptrdiff_t(begin),
                      added.begin() + std::ptrdiff_t(end));
        endInsertRows();
        end = begin;
    }
    return true;
}

void BurnRecordModel::setRecord(int row, const burn_record& record)
{
    if (row < 0 || row >= rowCount())
        return;
    Row& target = m_rows[m_rows.size() - 1 - size_t(row)];
    target.chipId = m_texts->add(record.chip_id);
    target.keyName = keyNameIndex(record.key_name.toUtf8());
    target.keyValue = m_texts->add(record.key_value);
    quint32 count = 0;
    if (burn_time_count::fromDateTime(record.burn_time, count)) {
        target.burnTime = count;
    } else {
        target.burnTime = quint32(m_oddTimes.size());
        target.keyName |= oddTime;
        m_oddTimes.push_back(record.burn_time.isValid() ? record.burn_time.toSecsSinceEpoch() : noTime);
    }
    emit dataChanged(index(row, 0), index(row, columns - 1));
}

void BurnRecordModel::rowTexts(int row, QStringList& texts) const
{
    while (texts.size() > columns)
        texts.removeLast();
    while (texts.size() < columns)
        texts.append(QString());
    const Row& shown = rowAt(row);
    for (int column = 0; column < columns; ++column)
        texts[column] = cellText(shown, column);
}

BurnRecordModel::Row BurnRecordModel::makeRow(const BurnRecordRow& listed, const Row* previous)
{
    // The IDs of one chip come one after another: their chip ID is kept once.
    const BurnRecordText& chip = listed.chipId;
    const bool sameChip = previous && m_texts->equals(previous->chipId, chip.data, size_t(chip.size));
    return Row{listed.burnTime, sameChip ? previous->chipId : m_texts->add(chip.data, size_t(chip.size)),
               m_texts->add(listed.keyValue.data, size_t(listed.keyValue.size)),
               keyNameIndex(QByteArray::fromRawData(listed.keyName.data, listed.keyName.size))};
}

quint32 BurnRecordModel::keyNameIndex(const QByteArray& keyName)
{
    auto found = m_keyNameIndex.constFind(keyName);
    if (found != m_keyNameIndex.constEnd())
        return found.value();
    const quint32 index = quint32(m_keyNames.size());
    m_keyNames << QString::fromUtf8(keyName);
    m_keyNameIndex.insert(QByteArray(keyName.constData(), keyName.size()), index); // a copy of its own
    return index;
}

qint64 BurnRecordModel::secondsOf(const Row& row) const
{
    return row.keyName & oddTime ? m_oddTimes[row.burnTime] : qint64(row.burnTime);
}

// By the shown time, then by the stored time; equal rows keep their order.
bool BurnRecordModel::shownAbove(const Row& a, const Row& b) const
{
    const qint64 secondsA = secondsOf(a);
    const qint64 secondsB = secondsOf(b);
    const qint64 shownA = secondsA == noTime ? noTime : m_localTime.localSeconds(secondsA);
    const qint64 shownB = secondsB == noTime ? noTime : m_localTime.localSeconds(secondsB);
    if (shownA != shownB)
        return shownA > shownB;
    return secondsA > secondsB;
}

const BurnRecordModel::Row& BurnRecordModel::rowAt(int row) const
{
    return m_rows[m_rows.size() - 1 - size_t(row)];
}

QString BurnRecordModel::cellText(const Row& row, int column) const
{
    switch (column) {
    case 0:
        return m_texts->text(row.chipId);
    case 1:
        return m_keyNames.at(int(row.keyName & ~oddTime));
    case 2:
        return m_texts->text(row.keyValue);
    default: {
        const qint64 seconds = secondsOf(row);
        return seconds == noTime ? QString() : m_localTime.text(seconds);
    }
    }
}
