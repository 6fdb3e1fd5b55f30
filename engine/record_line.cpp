#include "record_line.h"

#include "key_database_time.h"

#include <QTextCodec>

#include <algorithm>

namespace RecordLine {

namespace {

bool isValidUtf8(const QByteArray &bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        return true; // ASCII, the usual case
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Splits by RFC 4180; false when the quoting is broken. Unquoted fields
// point into the line.
bool splitFields(const QByteArray &line, QList<QByteArray> *fields)
{
    const int size = line.size();
    const char *data = line.constData();
    int i = 0;
    for (;;) {
        if (i < size && data[i] == '"') {
            QByteArray field;
            ++i;
            for (;;) {
                if (i >= size)
                    return false; // unterminated quote
                if (data[i] == '"') {
                    if (i + 1 < size && data[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += data[i++];
            }
            fields->append(field);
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
        fields->append(QByteArray::fromRawData(data + i, end - i));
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

// Every text of a damaged line that may have been meant as a value: the
// fields however the line splits, with and without their quotes and
// surrounding blanks.
QList<QByteArray> possibleValuesOf(const QByteArray &line)
{
    QList<QByteArray> values;
    const auto add = [&values](QByteArray text) {
        text = QString::fromUtf8(text).toUtf8(); // invalid bytes as U+FFFD, as a reader would see them
        if (!text.isEmpty() && !values.contains(text))
            values << text;
    };
    for (const QByteArray &part : line.split(',')) {
        add(part);
        QByteArray bare = part.trimmed();
        add(bare);
        bare.replace("\"\"", "\"");
        while (bare.startsWith('"'))
            bare.remove(0, 1);
        while (bare.endsWith('"'))
            bare.chop(1);
        add(bare);
    }
    QList<QByteArray> quoted;
    splitFields(line, &quoted); // as far as the quoting holds
    for (const QByteArray &field : qAsConst(quoted))
        add(QByteArray(field.constData(), field.size()));
    return values;
}

Parsed damaged(const QByteArray &line, const QString &problem)
{
    Parsed parsed;
    parsed.kind = Kind::Damaged;
    parsed.problem = problem;
    parsed.possibleValues = possibleValuesOf(line);
    return parsed;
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
    if (line.isEmpty())
        return Parsed();
    Parsed parsed;
    QString problem;
    QList<QByteArray> fields;
    if (line.contains('\0')) {
        problem = QStringLiteral("a NUL byte");
    } else if (!isValidUtf8(line)) {
        problem = QStringLiteral("not UTF-8 text");
    } else if (!splitFields(line, &fields)) {
        problem = QStringLiteral("broken quoting");
    } else if (fields.size() != 4) {
        problem = QStringLiteral("%1 fields instead of 4").arg(fields.size());
    } else if (fields.at(0).isEmpty()) {
        problem = QStringLiteral("no chip ID");
    } else if (fields.at(1).isEmpty()) {
        problem = QStringLiteral("no ID name");
    } else if (!readSeconds(fields.at(3), &parsed.seconds)) {
        problem = QStringLiteral("the burn time is not a count of seconds");
    }
    if (problem.isEmpty()) {
        parsed.kind = Kind::Record;
        parsed.chipId = fields.at(0);
        parsed.keyName = fields.at(1);
        parsed.keyValue = fields.at(2);
        return parsed;
    }
    if (!terminated) {
        Parsed torn;
        torn.kind = Kind::Torn;
        torn.problem = problem;
        return torn;
    }
    return damaged(line, problem);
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
