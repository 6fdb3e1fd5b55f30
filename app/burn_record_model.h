#pragma once

#include "burn_record.h"
#include "key_database.h"
#include "key_database_time.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The rows of the burn records page: "Chip ID", "ID名称", "ID值" and
// "烧写时间" (local time, "yyyy-MM-dd hh:mm:ss"), every cell centred. Newest
// first by the shown time, then by the stored time, then by ascending id (the
// order of the database's listing), so rows merged in later stand where a new
// listing would put them, also where the local time steps back at the end of
// summer time. The rows keep no id: merged rows are newer than every shown
// one, so among equal times they go below those shown.
//
// A million records fit: each row keeps its texts in one shared pool (in the
// database's UTF-8; a chip ID once for the IDs of one chip, each ID name once) and its time as the stored count; a cell's text is made only
// when it is asked for, e.g. for the rows that the view paints. A new listing
// reuses the memory of the last one.
class BurnRecordModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using RowSink = std::function<void(const BurnRecordRow&)>;
    // Gives the rows of a listing to the sink, in the database's listing
    // order; false when the listing failed.
    using Listing = std::function<bool(const RowSink&)>;

    explicit BurnRecordModel(QObject* parent = nullptr);
    ~BurnRecordModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Shows exactly the rows of the listing; a failed listing leaves the
    // table empty (false). Local times follow the zone in force now. Room is
    // kept for `expectedRows` at first (its untouched part costs no memory),
    // so that a large listing is not copied while it grows.
    bool showListing(const Listing& listing, int expectedRows = 0);

    // Adds the rows of the listing (rows not shown yet) at their places; a
    // failed listing adds nothing (false).
    bool addRows(const Listing& listing);

    // Sets one row's cells from a record (a null time gives an empty time
    // cell); rows outside the table are left alone.
    void setRecord(int row, const burn_record& record);

    // The four cell texts of a row, into `texts` (reused by the caller).
    void rowTexts(int row, QStringList& texts) const;

private:
    class TextPool;

    // 16 bytes: a million rows take 16 MB, their texts a little more.
    struct Row
    {
        quint32 burnTime; // the stored count, or with oddTime an index in m_oddTimes
        quint32 chipId;   // in m_texts
        quint32 keyValue; // in m_texts
        quint32 keyName;  // in m_keyNames, with the flag oddTime
    };
    static constexpr quint32 oddTime = 0x80000000;

    Row makeRow(const BurnRecordRow& listed, const Row* previous);
    qint64 secondsOf(const Row& row) const;
    quint32 keyNameIndex(const QByteArray& keyName); // UTF-8
    bool shownAbove(const Row& a, const Row& b) const;
    const Row& rowAt(int row) const;
    QString cellText(const Row& row, int column) const;

    // Kept oldest first (the reverse of the shown order), so that the rows
    // of a new burn, the newest, are appended.
    std::vector<Row> m_rows;
    std::unique_ptr<TextPool> m_texts;
    QStringList m_keyNames; // each name once: there are few
    QHash<QByteArray, quint32> m_keyNameIndex; // by its UTF-8 form
    // Times set with setRecord that no count holds: none, or out of range.
    std::vector<qint64> m_oddTimes;
    mutable burn_time_count::LocalTimeConverter m_localTime;
};
