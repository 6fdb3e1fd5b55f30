#include "recovery_file.h"

#include "key_database_time.h"

#include <QFile>
#include <QSaveFile>

#include <unistd.h>

namespace RecoveryFile {

namespace {

QString quoted(const QString &field)
{
    const bool needsQuotes = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
    if (!needsQuotes)
        return field;
    QString text = field;
    text.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Splits the text into records of fields by RFC 4180: fields separated by
// ",", records by CRLF or LF, a quoted field may hold both and "" stands for
// one quote. Each record keeps its own text for lines that are kept as they
// stand.
struct CsvRecord {
    QStringList fields;
    QString text;
    bool wellFormed = true;
};

QList<CsvRecord> splitRecords(const QString &text)
{
    QList<CsvRecord> records;
    CsvRecord current;
    QString field;
    bool inQuotes = false;
    bool fieldWasQuoted = false;
    int recordStart = 0;
    const auto endRecord = [&](int end) {
        current.fields << field;
        current.text = text.mid(recordStart, end - recordStart);
        if (current.text.endsWith(QLatin1Char('\r')))
            current.text.chop(1);
        if (!current.text.isEmpty())
            records << current;
        current = CsvRecord();
        field.clear();
        fieldWasQuoted = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (inQuotes) {
            if (ch != QLatin1Char('"'))
                field += ch;
            else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"'))
                field += text.at(++i);
            else
                inQuotes = false;
        } else if (ch == QLatin1Char('"')) {
            if (!field.isEmpty() || fieldWasQuoted)
                current.wellFormed = false; // a quote inside a bare field
            inQuotes = true;
            fieldWasQuoted = true;
        } else if (ch == QLatin1Char(',')) {
            current.fields << field;
            field.clear();
            fieldWasQuoted = false;
        } else if (ch == QLatin1Char('\n')) {
            if (field.endsWith(QLatin1Char('\r')) && !fieldWasQuoted)
                field.chop(1);
            endRecord(i);
            recordStart = i + 1;
        } else {
            if (fieldWasQuoted && ch != QLatin1Char('\r'))
                current.wellFormed = false; // text after a closing quote
            field += ch;
        }
    }
    if (inQuotes)
        current.wellFormed = false;
    if (recordStart < text.size())
        endRecord(text.size());
    return records;
}

bool readRecord(const CsvRecord &csv, burn_record &record)
{
    if (!csv.wellFormed || csv.fields.size() != 4)
        return false;
    bool isCount = false;
    const qulonglong seconds = csv.fields.at(3).toULongLong(&isCount);
    if (!isCount || seconds > 0xFFFFFFFFull || csv.fields.at(0).isEmpty() || csv.fields.at(1).isEmpty())
        return false;
    record.id = -1;
    record.chip_id = csv.fields.at(0);
    record.key_name = csv.fields.at(1);
    record.key_value = csv.fields.at(2);
    record.burn_time = burn_time_count::toDateTime(quint32(seconds));
    return true;
}

} // namespace

QString toLine(const burn_record &record)
{
    quint32 seconds = 0;
    burn_time_count::fromDateTime(record.burn_time, seconds);
    return QStringList{quoted(record.chip_id), quoted(record.key_name), quoted(record.key_value),
                       QString::number(seconds)}
        .join(QLatin1Char(','));
}

bool append(const QString &path, const QList<burn_record> &records, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = file.errorString();
        return false;
    }
    QByteArray bytes;
    // A file whose last line lacks its end (a write cut short) gets one
    // first, so that the new record starts a line of its own.
    if (file.size() > 0) {
        QFile tail(path);
        if (tail.open(QIODevice::ReadOnly) && tail.seek(file.size() - 1) && tail.read(1) != "\n")
            bytes += '\n';
    }
    for (const burn_record &record : records)
        bytes += toLine(record).toUtf8() + "\r\n";
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    if (!written)
        *error = file.errorString();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

bool read(const QString &path, QList<Entry> *entries, QString *error)
{
    entries->clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    for (const CsvRecord &csv : splitRecords(QString::fromUtf8(bytes))) {
        Entry entry;
        entry.line = csv.text;
        entry.readable = readRecord(csv, entry.record);
        entries->append(entry);
    }
    return true;
}

bool rewrite(const QString &path, const QStringList &lines, QString *error)
{
    if (lines.isEmpty()) {
        QFile file(path);
        if (!file.exists() || file.remove())
            return true;
        *error = file.errorString();
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    for (const QString &line : lines)
        file.write(line.toUtf8() + "\r\n");
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace RecoveryFile
