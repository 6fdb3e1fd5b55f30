#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <vector>

// burn_time is stored as an unsigned 32-bit count of seconds since
// 1970-01-01 00:00:00 UTC: a local date and time goes in as UTC seconds and
// comes back as the local date and time of the machine that reads it.
namespace burn_time_count {

// False for a time the count cannot hold: null, before 1970 or after
// 2106-02-07 06:28:15 UTC. Storing such a time would read back as another.
bool fromDateTime(const QDateTime &time, quint32 &seconds);

QDateTime toDateTime(quint32 seconds);

// Local times of many second counts (seconds since 1970-01-01 00:00:00 UTC),
// the same as QDateTime's local time gives them, without asking the time-zone
// rules for each count (each question reads the rules again, which made a
// large listing slow). The offset from UTC is kept per span of seconds in
// which it does not change: the rules are asked once at the first and once
// at the last second of each UTC hour met; an hour whose two offsets differ
// holds a transition, which is found to the second by bisection. Rules never
// change twice within one hour.
//
// The rules in force when an offset is first asked for hold for the life of
// the converter: make a new one to follow a change of the machine's zone.
class LocalTimeConverter
{
public:
    // Seconds east of UTC in force at the given count.
    int offsetAt(qint64 utcSeconds);

    // The local date and time as a count of seconds, as if the local clock
    // counted from 1970-01-01 00:00:00: it orders like the shown text.
    qint64 localSeconds(qint64 utcSeconds) { return utcSeconds + offsetAt(utcSeconds); }

    // "yyyy-MM-dd hh:mm:ss" of the local date and time.
    QString text(qint64 utcSeconds);

private:
    struct Span
    {
        qint64 begin; // first second
        qint64 end;   // one past the last second
        int offset;
    };

    const Span &spanOf(qint64 utcSeconds);
    void addSpan(const Span &span);

    std::vector<Span> m_spans; // disjoint, ascending
    Span m_last{0, 0, 0};      // the span of the last question
};

} // namespace burn_time_count
