#include "record_line.h"

#include "key_database_time.h"

#include <QList>

namespace RecordLine {

namespace {

constexpr int recordFields = 4;

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// checked in place: a line may be as long as the file.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int follow = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        if (end - p <= follow || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += follow + 1;
    }
    return true;
}

// Splits by RFC 4180 and counts the fields; only the first four are kept,
// so that a line of a million commas costs no list of a million fields.
// False when the quoting is broken. Unquoted fields point into the line.
bool splitFields(const QByteArray &line, QList<QByteArray> *fields, int *count)
{
    const int size = line.size();
    const char *data = line.constData();
    *count = 0;
    int i = 0;
    for (;;) {
        if (i < size && data[i] == '"') {
            const bool keep = *count < recordFields; // no copy of the others
            QByteArray field;
            ++i;
            for (;;) {
                if (i >= size)
                    return false; // unterminated quote
                if (data[i] == '"') {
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
                fields->append(field);
            ++*count;
            if (i == size)
                return true;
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
            fields->append(QByteArray::fromRawData(data + i, end - i));
        ++*count;
        if (end == size)
            return true;
        i = end + 1;
    }
}

bool readSeconds(const QByteArray &text, quint32 *seconds)
{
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

QString problemOf(const QByteArray &line, bool terminated, QList<QByteArray> *fields, quint32 *seconds)
{
    int count = 0;
    if (!terminated)
        return QStringLiteral("no line end");
    if (line.contains('\0'))
        return QStringLiteral("a NUL byte");
    if (!isValidUtf8(line))
        return QStringLiteral("not UTF-8 text");
    if (!splitFields(line, fields, &count))
        return QStringLiteral("broken quoting");
    if (count != recordFields)
        return QStringLiteral("%1 fields instead of %2").arg(count).arg(recordFields);
    if (fields->at(0).isEmpty())
        return QStringLiteral("no chip ID");
    if (fields->at(1).isEmpty())
        return QStringLiteral("no ID name");
    if (!readSeconds(fields->at(3), seconds))
        return QStringLiteral("the burn time is not a count of seconds");
    return QString();
}

QByteArray quoted(const QString &field)
{
    QByteArray text = field.toUtf8();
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
    QList<QByteArray> fields;
    parsed.problem = problemOf(line, terminated, &fields, &parsed.seconds);
    if (!parsed.problem.isEmpty()) {
        parsed.kind = Kind::Damaged;
        parsed.seconds = 0;
        return parsed;
    }
    parsed.kind = Kind::Record;
    parsed.chipId = fields.at(0);
    parsed.keyName = fields.at(1);
    parsed.keyValue = fields.at(2);
    return parsed;
}

QByteArray format(const burn_record &record)
{
    quint32 seconds = 0;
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
