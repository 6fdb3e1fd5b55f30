#include "record_file_index.h"

#include "locked_file.h"
#include "record_line.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

std::shared_ptr<const RecordFileIndex> RecordFileIndex::build(const QString &path, RecoveryFile::Lines lines,
                                                              const std::atomic_bool *stop)
{
    auto index = std::make_shared<RecordFileIndex>();
    // The damaged lines' bytes move to the front of the file's own bytes as
    // they are met, each after an LF: a line is read before anything is
    // written over it, and no second copy of the file is made.
    char *bytes = lines.data.data();
    int kept = 0;
    for (RecoveryFile::LineCursor cursor(lines.data); cursor.next();) {
        if ((cursor.index() & 4095) == 0 && stop && stop->load())
            return nullptr;
        // A line without a comma is no record, whatever else it holds; once
        // the listed lines have their problem named, such a line costs a
        // scan and a move of its bytes (junk comes by the million).
        const char *text = bytes + cursor.offset();
        const int length = cursor.length();
        if (length > 0 && index->m_damagedCount >= listedDamagedLines
            && std::find(text, text + length, ',') == text + length) {
            ++index->m_damagedCount;
            if (kept > 0)
                bytes[kept++] = '\n';
            if (bytes + kept != text)
                std::memmove(bytes + kept, text, size_t(length));
            kept += length;
            continue;
        }
        const QByteArray line = cursor.line();
        const RecordLine::Parsed parsed = RecordLine::parse(line, cursor.terminated());
        if (parsed.kind == RecordLine::Kind::Record) {
            index->m_records.add(parsed.keyName, parsed.keyValue);
        } else if (parsed.kind == RecordLine::Kind::Damaged) {
            if (index->m_damagedCount++ < listedDamagedLines)
                index->m_damaged.append({path, cursor.index() + 1, RecordLine::problemText(parsed)});
            if (kept > 0)
                bytes[kept++] = '\n';
            if (bytes + kept != line.constData())
                std::memmove(bytes + kept, line.constData(), size_t(line.size()));
            kept += line.size();
        }
    }
    if (!index->m_records.finish(stop))
        return nullptr;
    if (index->m_damagedCount > 0) {
        lines.data.resize(kept);
        lines.data.squeeze();
        index->m_damagedText = std::move(lines.data);
        // In chunks, so that a close need not wait for a gigabyte's digest.
        QCryptographicHash digest(QCryptographicHash::Sha1);
        const QByteArray &damaged = index->m_damagedText;
        for (int from = 0; from < damaged.size(); from += RecoveryFile::readChunkBytes) {
            if (stop && stop->load())
                return nullptr;
            digest.addData(damaged.constData() + from, qMin(RecoveryFile::readChunkBytes, damaged.size() - from));
        }
        index->m_damageDigest = digest.result();
    }
    return index;
}

bool RecordFileIndex::holdsRecord(const QByteArray &keyName, const QByteArray &value) const
{
    return m_records.contains(keyName, value);
}

bool RecordFileIndex::mentions(const QByteArray &value) const
{
    // No line holds a line end.
    if (value.isEmpty() || m_damagedText.isEmpty() || std::any_of(value.begin(), value.end(), RecoveryFile::isLineEnd))
        return false;
    if (m_damagedText.contains(value))
        return true;
    // Inside quotes a quote stands doubled; a field holding "," keeps its
    // bytes between the quotes.
    return value.contains('"') && m_damagedText.contains(QByteArray(value).replace("\"", "\"\""));
}

bool RecordFileIndex::findMentions(const ValueMentions &values, std::vector<bool> *found,
                                   const std::atomic_bool *stop) const
{
    return values.findIn(m_damagedText, found, stop);
}
