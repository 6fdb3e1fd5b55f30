#include "record_file_index.h"

#include "record_line.h"

namespace {

QByteArray recordKey(const QByteArray &keyName, const QByteArray &value)
{
    QByteArray key;
    key.reserve(keyName.size() + 1 + value.size());
    key.append(keyName).append('\0').append(value);
    return key;
}

} // namespace

RecordFileIndex::RecordFileIndex(const QString &path, const RecoveryFile::Lines &lines)
{
    qint64 damagedBytes = 0;
    for (int i = 0; i < lines.count(); ++i) {
        const RecordLine::Parsed parsed = RecordLine::parse(lines.line(i), lines.terminated(i));
        if (parsed.kind == RecordLine::Kind::Record) {
            m_records.insert(recordKey(parsed.keyName, parsed.keyValue));
        } else if (parsed.kind == RecordLine::Kind::Damaged) {
            m_damaged.append({path, i + 1, parsed.problem});
            m_damagedSpans.append(lines.spans.at(i));
            damagedBytes += lines.spans.at(i).length;
        }
    }
    if (m_damagedSpans.isEmpty())
        return;
    if (damagedBytes * 2 >= lines.data.size()) {
        m_damagedText = lines.data; // shared, not copied
        return;
    }
    m_damagedText.reserve(int(damagedBytes));
    for (RecoveryFile::Lines::Span &span : m_damagedSpans) {
        const int offset = m_damagedText.size();
        m_damagedText.append(lines.data.constData() + span.offset, span.length);
        span.offset = offset;
        span.endLength = 0;
    }
}

bool RecordFileIndex::holdsRecord(const QByteArray &keyName, const QByteArray &value) const
{
    return !m_records.isEmpty() && m_records.contains(recordKey(keyName, value));
}

bool RecordFileIndex::mentions(const QByteArray &value) const
{
    if (value.isEmpty() || m_damagedSpans.isEmpty())
        return false;
    // Inside quotes a quote stands doubled; a field holding "," keeps its
    // bytes between the quotes.
    QByteArray escaped;
    if (value.contains('"'))
        escaped = QByteArray(value).replace("\"", "\"\"");
    for (const RecoveryFile::Lines::Span &span : m_damagedSpans) {
        const QByteArray line = QByteArray::fromRawData(m_damagedText.constData() + span.offset, span.length);
        if (line.contains(value) || (!escaped.isEmpty() && line.contains(escaped)))
            return true;
    }
    return false;
}
