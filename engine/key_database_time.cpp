/*
 * Turns burn-time counts to and from QDateTime, and formats many counts as local text quickly.
 * LocalTimeConverter keeps a sorted list of spans that each carry one UTC offset. spanOf answers
 * from the last span used, then from the list, and otherwise asks the zone rules about the whole
 * UTC hour around the count, splitting it at a transition. text adds that offset and builds the
 * digits with civilDate and putDigits rather than through QDateTime.
 */
#include "key_database_time.h"

#include <algorithm>
#include <limits>

namespace burn_time_count {

bool fromDateTime(const QDateTime &time, quint32 &seconds)
{
    if (!time.isValid())
        return false;
    const qint64 count = time.toSecsSinceEpoch();
    // Only counts from 0 to 4294967295 fit the stored unsigned 32-bit value.
    if (count < 0 || count > qint64(std::numeric_limits<quint32>::max()))
        return false;
    seconds = quint32(count);
    return true;
}

QDateTime toDateTime(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::LocalTime);
}

namespace {

constexpr qint64 secondsPerHour = 3600;
constexpr qint64 secondsPerDay = 86400;
// The local seconds that the fast text covers: 0001-01-01 to 9999-12-31;
// QDateTime writes the years outside it its own way.
constexpr qint64 firstTextSecond = -62135596800LL;
constexpr qint64 lastTextSecond = 253402300799LL;

// Each call reads the zone rules again, so callers keep the number of calls low.
int rulesOffset(qint64 utcSeconds)
{
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::LocalTime).offsetFromUtc();
}

qint64 floorDiv(qint64 value, qint64 divisor)
{
    // Rounds toward minus infinity: -7 / 2 gives -3 - 1 = -4, where plain division gives -3.
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilDate(qint64 days, qint64 &year, int &month, int &day)
{
    // Example: days 0 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shiftedMonth 10,
    // so the result is 1970-01-01.
    days += 719468; // days from 0000-03-01 to 1970-01-01
    const qint64 era = floorDiv(days, 146097);
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153; // March is 0
    day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Fills the digits from the right, padding with zeros; value must be non-negative and fit in width
// digits.
void putDigits(char16_t *&out, qint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    out += width;
}

} // namespace

const LocalTimeConverter::Span &LocalTimeConverter::spanOf(qint64 utcSeconds)
{
    // Span{0, 0, 0} is empty because its begin equals its end, so the fast path never matches
    // after a reset.
    if (utcSeconds >= m_last.begin && utcSeconds < m_last.end)
        return m_last;
    auto next = std::upper_bound(m_spans.begin(), m_spans.end(), utcSeconds,
                                 [](qint64 second, const Span &span) { return second < span.begin; });
    if (next != m_spans.begin() && utcSeconds < std::prev(next)->end) {
        m_last = *std::prev(next);
        return m_last;
    }

    // This rounds down even for negative counts: -1 falls in the hour from -3600 to -1.
    const qint64 hour = floorDiv(utcSeconds, secondsPerHour) * secondsPerHour;
    const qint64 lastSecond = hour + secondsPerHour - 1;
    const int first = rulesOffset(hour);
    const int last = rulesOffset(lastSecond);
    if (first == last) {
        addSpan({hour, lastSecond + 1, first});
    } else {
        // The first second under the new offset lies in (hour, lastSecond].
        qint64 before = hour;
        qint64 after = lastSecond;
        // The loop keeps the first offset at before and the other offset at after, and stops when
        // they are one second apart, so after is the first second under the new offset.
        while (after - before > 1) {
            const qint64 middle = before + (after - before) / 2;
            (rulesOffset(middle) == first ? before : after) = middle;
        }
        addSpan({hour, after, first});
        addSpan({after, lastSecond + 1, last});
    }
    // The spans just added now cover utcSeconds, so this call ends in the list look-up.
    return spanOf(utcSeconds);
}

// Adds a span that overlaps none, joined with a neighbour that it touches
// and shares its offset with.
void LocalTimeConverter::addSpan(const Span &span)
{
    auto next = std::upper_bound(m_spans.begin(), m_spans.end(), span.begin,
                                 [](qint64 second, const Span &s) { return second < s.begin; });
    const bool joinsPrevious =
        next != m_spans.begin() && std::prev(next)->end == span.begin && std::prev(next)->offset == span.offset;
    const bool joinsNext = next != m_spans.end() && next->begin == span.end && next->offset == span.offset;
    if (joinsPrevious && joinsNext) {
        std::prev(next)->end = next->end;
        m_spans.erase(next);
    } else if (joinsPrevious) {
        std::prev(next)->end = span.end;
    } else if (joinsNext) {
        next->begin = span.begin;
    } else {
        m_spans.insert(next, span);
    }
    // Inserting into the vector or merging spans can move the span that m_last copied or change
    // its ends.
    m_last = Span{0, 0, 0}; // it may name a span that moved or grew
}

int LocalTimeConverter::offsetAt(qint64 utcSeconds)
{
    return spanOf(utcSeconds).offset;
}

QString LocalTimeConverter::text(qint64 utcSeconds)
{
    const qint64 local = localSeconds(utcSeconds);
    // The digit path below writes exactly four year digits, so other years go through QDateTime.
    if (local < firstTextSecond || local > lastTextSecond)
        return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const qint64 days = floorDiv(local, secondsPerDay);
    // floorDiv keeps secondOfDay within 0 to 86399, also before 1970.
    const qint64 secondOfDay = local - days * secondsPerDay;
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilDate(days, year, month, day);

    // Holds exactly the 19 characters of "yyyy-MM-dd hh:mm:ss".
    char16_t buffer[19];
    char16_t *out = buffer;
    putDigits(out, year, 4);
    *out++ = u'-';
    putDigits(out, month, 2);
    *out++ = u'-';
    putDigits(out, day, 2);
    *out++ = u' ';
    putDigits(out, secondOfDay / secondsPerHour, 2);
    *out++ = u':';
    putDigits(out, secondOfDay / 60 % 60, 2);
    *out++ = u':';
    putDigits(out, secondOfDay % 60, 2);
    return QString(reinterpret_cast<const QChar *>(buffer), 19);
}

} // namespace burn_time_count
