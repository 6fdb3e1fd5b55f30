/*
 * Reads and writes the lines of a burn-record file, each a CSV line of four fields: chip ID, ID
 * name, value and burn time in seconds. parse hands the line to problemOf, which checks length,
 * line end, NUL bytes and UTF-8 before it splits, and stops at the first problem found; any
 * problem makes the line Damaged, otherwise it is a Record with its first three fields taken.
 * problemText words a problem for display, format writes a burn_record as such a line, and
 * toRecord turns a parsed record back into one.
 */
#include "record_line.h"

#include "key_database_time.h"
#include "utf8_text.h"

namespace RecordLine {

namespace {

constexpr int recordFields = 4;

using Fields = QByteArray[recordFields];

// Splits by RFC 4180 and counts the fields; only the first four are kept,
// so that a line of a million commas costs no list of a million fields.
// False when the quoting is broken. Unquoted fields point into the line.
bool splitFields(const QByteArray &line, Fields &fields, int *count)
{
    const int size = line.size();
    const char *data = line.constData();
    *count = 0;
    int i = 0;
    for (;;) {
        if (i < size && data[i] == '"') {
            // Fields past the fourth are still scanned, so their quoting is checked and they are
            // counted, but their bytes are never copied.
            const bool keep = *count < recordFields; // no copy of the others
            QByteArray field;
            ++i;
            for (;;) {
                if (i >= size)
                    return false; // unterminated quote
                if (data[i] == '"') {
                    // Inside quotes a doubled quote stands for one: "a""b" gives the field a"b.
                    if (i + 1 < size && data[i + 1] == '"') {
                        if (keep)
                            field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (keep)
                    field += data[i];
                ++i;
            }
            if (keep)
                fields[*count] = field;
            ++*count;
            if (i == size)
                return true;
            // After a closing quote only a comma or the line's end may follow: "ab"x is broken
            // quoting.
            if (data[i] != ',')
                return false; // text after a closing quote
            ++i;
            continue;
        }
        int end = i;
        while (end < size && data[end] != ',') {
            if (data[end] == '"')
                return false; // a bare quote inside a field
            ++end;
        }
        if (*count < recordFields)
            fields[*count] = QByteArray::fromRawData(data + i, end - i);
        ++*count;
        // A trailing comma yields one more, empty field: a,b,c, splits into four fields, the last
        // one empty.
        if (end == size)
            return true;
        i = end + 1;
    }
}

bool readSeconds(const QByteArray &text, quint32 *seconds)
{
    // Ten digits at most, so the quint64 count cannot overflow; 9999999999 gets through this test
    // but fails the 32-bit range check below.
    if (text.isEmpty() || text.size() > 10)
        return false;
    quint64 count = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + quint64(c - '0');
    }
    if (count > 0xFFFFFFFFull)
        return false;
    *seconds = quint32(count);
    return true;
}

Problem problemOf(const QByteArray &line, bool terminated, Fields &fields, int *count, quint32 *seconds)
{
    // The checks run in this order and the first failure wins: a line that is both too long and
    // unterminated is reported as TooLong.
    if (line.size() > maxLineBytes)
        return Problem::TooLong;
    if (!terminated)
        return Problem::NoLineEnd;
    if (line.contains('\0'))
        return Problem::Nul;
    if (!Utf8Text::isValid(line))
        return Problem::NotUtf8;
    // One field without quotes: no need to split (junk lines come by the
    // million, and each field split off costs an allocation).
    if (!line.contains(',') && !line.contains('"')) {
        *count = 1;
        return Problem::FieldCount;
    }
    if (!splitFields(line, fields, count))
        return Problem::BrokenQuoting;
    if (*count != recordFields)
        return Problem::FieldCount;
    // Only the chip ID and the ID name must be non-empty; an empty value still makes a record.
    if (fields[0].isEmpty())
        return Problem::NoChipId;
    if (fields[1].isEmpty())
        return Problem::NoKeyName;
    if (!readSeconds(fields[3], seconds))
        return Problem::BadTime;
    return Problem::None;
}

QByteArray quoted(const QString &field)
{
    QByteArray text = field.toUtf8();
    // A field without commas or quotes goes out bare; a"b goes out as "a""b", the form splitFields
    // reads back.
    if (!text.contains(',') && !text.contains('"'))
        return text;
    text.replace("\"", "\"\"");
    return '"' + text + '"';
}

} // namespace

Parsed parse(const QByteArray &line, bool terminated)
{
    Parsed parsed;
    if (line.isEmpty())
        return parsed;
    Fields fields;
    parsed.problem = problemOf(line, terminated, fields, &parsed.fieldCount, &parsed.seconds);
    if (parsed.problem != Problem::None) {
        parsed.kind = Kind::Damaged;
        // A damaged line carries no time, even when the time field was read before a later check
        // failed.
        parsed.seconds = 0;
        return parsed;
    }
    parsed.kind = Kind::Record;
    parsed.chipId = fields[0];
    parsed.keyName = fields[1];
    parsed.keyValue = fields[2];
    return parsed;
}

QString problemText(const Parsed &parsed)
{
    switch (parsed.problem) {
    case Problem::None:
        return QString();
    case Problem::TooLong:
        return QStringLiteral("longer than %1 bytes").arg(maxLineBytes);
    case Problem::NoLineEnd:
        return QStringLiteral("no line end");
    case Problem::Nul:
        return QStringLiteral("a NUL byte");
    case Problem::NotUtf8:
        return QStringLiteral("not UTF-8 text");
    case Problem::BrokenQuoting:
        return QStringLiteral("broken quoting");
    case Problem::FieldCount:
        return QStringLiteral("%1 fields instead of %2").arg(parsed.fieldCount).arg(recordFields);
    case Problem::NoChipId:
        return QStringLiteral("no chip ID");
    case Problem::NoKeyName:
        return QStringLiteral("no ID name");
    case Problem::BadTime:
        return QStringLiteral("the burn time is not a count of seconds");
    }
    return QString();
}

QByteArray format(const burn_record &record)
{
    quint32 seconds = 0;
    // The time is written as the decimal count of seconds that readSeconds accepts on the next
    // parse.
    burn_time_count::fromDateTime(record.burn_time, seconds);
    return quoted(record.chip_id) + ',' + quoted(record.key_name) + ',' + quoted(record.key_value) + ','
        + QByteArray::number(seconds);
}

burn_record toRecord(const Parsed &parsed)
{
    burn_record record;
    record.chip_id = QString::fromUtf8(parsed.chipId);
    record.key_name = QString::fromUtf8(parsed.keyName);
    record.key_value = QString::fromUtf8(parsed.keyValue);
    record.burn_time = burn_time_count::toDateTime(parsed.seconds);
    return record;
}

} // namespace RecordLine
