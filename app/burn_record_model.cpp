#include "burn_record_model.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const int columns = 4;
const qint64 noTime = std::numeric_limits<qint64>::min();

const QStringList& headerLabels()
{
    static const QStringList labels{QStringLiteral("Chip ID"), QStringLiteral("ID名称"), QStringLiteral("ID值"),
                                    QStringLiteral("烧写时间")};
    return labels;
}

} // namespace

// The rows' texts, one after another in large blocks: a text is its length
// (two UTF-16 units, low half first) and its UTF-16 units. A block never
// moves, so a row keeps a plain pointer to its text; the empty text is null.
class BurnRecordModel::TextPool
{
public:
    const char16_t* add(const QString& text)
    {
        const size_t length = size_t(text.size());
        if (length == 0)
            return nullptr;
        const size_t needed = length + 2;
        char16_t* place = nullptr;
        if (needed > blockSize) { // a block of its own
            m_large.push_back(std::make_unique<char16_t[]>(needed));
            place = m_large.back().get();
        } else {
            if (blockSize - m_used < needed) {
                m_blocks.push_back(std::make_unique<char16_t[]>(blockSize));
                m_used = 0;
            }
            place = m_blocks.back().get() + m_used;
            m_used += needed;
        }
        place[0] = char16_t(length & 0xffff);
        place[1] = char16_t(length >> 16);
        std::memcpy(place + 2, text.utf16(), length * sizeof(char16_t));
        return place;
    }

    // Each distinct text once: for the few ID names.
    const char16_t* addShared(const QString& text)
    {
        auto found = m_shared.constFind(text);
        if (found != m_shared.constEnd())
            return found.value();
        const char16_t* stored = add(text);
        m_shared.insert(text, stored);
        return stored;
    }

    static int length(const char16_t* stored) { return stored ? int(stored[0] | (size_t(stored[1]) << 16)) : 0; }

    static QString text(const char16_t* stored)
    {
        return stored ? QString(reinterpret_cast<const QChar*>(stored + 2), length(stored)) : QString();
    }

    static bool equals(const char16_t* stored, const QString& text)
    {
        return length(stored) == text.size()
            && (!stored || std::memcmp(stored + 2, text.utf16(), size_t(text.size()) * sizeof(char16_t)) == 0);
    }

private:
    static constexpr size_t blockSize = size_t(1) << 18; // UTF-16 units: 512 KiB

    std::vector<std::unique_ptr<char16_t[]>> m_blocks;
    size_t m_used = blockSize; // in the last block; full: none yet
    std::vector<std::unique_ptr<char16_t[]>> m_large;
    QHash<QString, const char16_t*> m_shared;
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

bool BurnRecordModel::showListing(const Listing& listing)
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_texts = std::make_unique<TextPool>();
    m_localTime = burn_time_count::LocalTimeConverter();
    const bool listed = listing([this](const BurnRecordRow& row) {
        m_rows.push_back(makeRow(row, m_rows.empty() ? nullptr : &m_rows.back()));
    });
    if (listed) {
        // The listing comes newest first by the stored time; the shown time
        // steps back only where summer time ends, so sorting is rarely needed.
        std::reverse(m_rows.begin(), m_rows.end());
        const auto kept = [this](const Row& a, const Row& b) { return shownAbove(b, a); };
        if (!std::is_sorted(m_rows.begin(), m_rows.end(), kept))
            std::stable_sort(m_rows.begin(), m_rows.end(), kept);
    } else {
        m_rows.clear();
        m_rows.shrink_to_fit();
    }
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

    // Each new row goes before the first kept row that shows above it. The
    // places are found first and filled from the top down, so that filling
    // one moves none of those still to fill.
    const auto kept = [this](const Row& a, const Row& b) { return shownAbove(b, a); };
    std::sort(added.begin(), added.end(), kept);
    std::vector<size_t> places(added.size());
    for (size_t i = 0; i < added.size(); ++i)
        places[i] = size_t(std::upper_bound(m_rows.begin(), m_rows.end(), added[i], kept) - m_rows.begin());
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
    target.keyName = m_texts->addShared(record.key_name);
    target.keyValue = m_texts->add(record.key_value);
    target.burnTime = record.burn_time.isValid() ? record.burn_time.toSecsSinceEpoch() : noTime;
    target.id = record.id;
    emit dataChanged(index(row, 0), index(row, columns - 1));
}

void BurnRecordModel::rowTexts(int row, QStringList& texts) const
{
    texts.clear();
    const Row& shown = rowAt(row);
    for (int column = 0; column < columns; ++column)
        texts << cellText(shown, column);
}

BurnRecordModel::Row BurnRecordModel::makeRow(const BurnRecordRow& listed, const Row* previous)
{
    // The IDs of one chip come one after another: their chip ID is kept once.
    const bool sameChip = previous && TextPool::equals(previous->chipId, listed.chipId);
    return Row{sameChip ? previous->chipId : m_texts->add(listed.chipId), m_texts->addShared(listed.keyName),
               m_texts->add(listed.keyValue), qint64(listed.burnTime), listed.id};
}

bool BurnRecordModel::shownAbove(const Row& a, const Row& b) const
{
    const qint64 shownA = a.burnTime == noTime ? noTime : m_localTime.localSeconds(a.burnTime);
    const qint64 shownB = b.burnTime == noTime ? noTime : m_localTime.localSeconds(b.burnTime);
    if (shownA != shownB)
        return shownA > shownB;
    if (a.burnTime != b.burnTime)
        return a.burnTime > b.burnTime;
    return a.id < b.id;
}

const BurnRecordModel::Row& BurnRecordModel::rowAt(int row) const
{
    return m_rows[m_rows.size() - 1 - size_t(row)];
}

QString BurnRecordModel::cellText(const Row& row, int column) const
{
    switch (column) {
    case 0:
        return TextPool::text(row.chipId);
    case 1:
        return TextPool::text(row.keyName);
    case 2:
        return TextPool::text(row.keyValue);
    default:
        return row.burnTime == noTime ? QString() : m_localTime.text(row.burnTime);
    }
}
