/*
 * Wraps one zip entry of an .xlsx archive in an XmlScanner that pulls decompressed bytes from it
 * on demand, and adds the element-walking helpers that the readers use. open locates the part,
 * opens the entry with a size limit and builds the scanner, whose read callback holds the raw
 * ZipEntry pointer. A fault reported through fail is kept in m_callerFault and makes next return
 * Fault from then on, so every loop here stops on it as on a scanner fault. errorString reports
 * the first cause found among the caller's fault, broken XML, the size limit and the entry's own
 * error.
 */
#include "workbook/xlsx_part.h"

#include <QDir>

XlsxPart::XlsxPart(ZipArchive* archive)
    : m_archive(archive)
{
}

XlsxPart::~XlsxPart() = default;

bool XlsxPart::open(const QString& partName, qint64 sizeLimit, QString* error)
{
    // Closing first drops any previous scanner and entry. Clearing the fault stops an earlier
    // part's fault from ending this one.
    close();
    m_partName = partName;
    m_callerFault.clear();
    if (!m_archive->locate(partName)) {
        *error = QStringLiteral("%1 has no part %2").arg(QDir::toNativeSeparators(m_archive->path()), partName);
        return false;
    }
    m_entry = std::make_unique<ZipEntry>(m_archive);
    if (!m_entry->open(sizeLimit)) {
        *error = damaged(m_entry->errorString());
        m_entry.reset();
        return false;
    }
    ZipEntry* entry = m_entry.get();
    // The lambda captures the raw pointer, so the scanner must not outlive m_entry.
    m_xml = std::make_unique<XmlScanner>([entry](char* data, qint64 size) { return entry->read(data, size); });
    return true;
}

void XlsxPart::close()
{
    // The scanner goes before the entry its callback reads from.
    m_xml.reset();
    m_entry.reset();
}

XmlScanner::Token XlsxPart::next()
{
    // Once the caller has failed the part, the scanner is not advanced again.
    return m_callerFault.isEmpty() ? m_xml->next() : XmlScanner::Fault;
}

bool XlsxPart::nextChild()
{
    for (;;) {
        switch (next()) {
        case XmlScanner::StartElement:
            return true;
        case XmlScanner::Text:
            continue;
        default:
            return false;
        }
    }
}

void XlsxPart::skipElement()
{
    // depth starts at 1 for the StartElement already read. End or Fault stops the walk early,
    // leaving the part failed or finished.
    for (int depth = 1; depth > 0;) {
        switch (next()) {
        case XmlScanner::StartElement:
            ++depth;
            break;
        case XmlScanner::EndElement:
            --depth;
            break;
        case XmlScanner::Text:
            break;
        default:
            return;
        }
    }
}

bool XlsxPart::appendText(std::string* text, size_t maxBytes)
{
    for (;;) {
        switch (next()) {
        case XmlScanner::Text:
            // Checked before appending, so the text never grows past maxBytes.
            if (text->size() + m_xml->text().size() > maxBytes) {
                fail(QStringLiteral("a text longer than the %1 characters a cell holds").arg(maxBytes / 3));
                return false;
            }
            text->append(m_xml->text());
            break;
        case XmlScanner::StartElement:
            // Text inside child elements is skipped along with them.
            skipElement();
            break;
        case XmlScanner::EndElement:
            return true;
        default:
            return false;
        }
    }
}

void XlsxPart::fail(const QString& reason)
{
    // Only the first fault is kept; later ones do not overwrite it.
    if (m_callerFault.isEmpty())
        m_callerFault = damaged(reason);
}

bool XlsxPart::failed() const
{
    return !m_callerFault.isEmpty() || (m_xml && m_xml->token() == XmlScanner::Fault);
}

QString XlsxPart::errorString() const
{
    if (!m_callerFault.isEmpty())
        return m_callerFault;
    if (!m_xml || m_xml->token() != XmlScanner::Fault)
        return QString();
    // sourceFailed separates a failing entry read from an XML syntax error. A size-limit overrun
    // gets its own message instead of calling the workbook damaged.
    if (!m_xml->sourceFailed())
        return damaged(QStringLiteral("broken XML, %1").arg(m_xml->errorString()));
    if (m_entry->limitExceeded()) {
        return QStringLiteral("Cannot read the .xlsx workbook %1: its part %2 holds more than %3 once decompressed, "
                              "more than the program reads of one part")
            .arg(QDir::toNativeSeparators(m_archive->path()), m_partName, byteSizeText(m_entry->sizeLimit()));
    }
    return damaged(m_entry->errorString());
}

QString XlsxPart::damaged(const QString& reason) const
{
    // The byte offset is added only while a scanner exists.
    const QString where = m_xml ? QStringLiteral("%1 at byte %2").arg(m_partName).arg(m_xml->offset()) : m_partName;
    return QStringLiteral("The .xlsx workbook %1 is damaged: %2 (in %3)")
        .arg(QDir::toNativeSeparators(m_archive->path()), reason, where);
}

bool XlsxPart::finish(QString* error)
{
    if (!m_xml)
        return true;
    // Drains the remaining tokens; the loop stops on End or on any fault.
    while (!failed() && next() != XmlScanner::End) {
    }
    const bool whole = !failed();
    if (!whole)
        *error = errorString();
    close();
    return whole;
}
