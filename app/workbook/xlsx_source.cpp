#include "workbook/xlsx_source.h"

#include "workbook/xlsx_part.h"
#include "workbook/xlsx_text.h"

#include <QDir>
#include <quazip.h>

#include <algorithm>

namespace {

const QLatin1String kOfficeDocumentType("/officeDocument");
const QLatin1String kSharedStringsType("/sharedStrings");

bool isSheetWithoutCells(const QString& relationshipType)
{
    return relationshipType.endsWith(QLatin1String("/chartsheet"))
        || relationshipType.endsWith(QLatin1String("/dialogsheet"))
        || relationshipType.endsWith(QLatin1String("/macrosheet"));
}

QString relationshipsPartOf(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QLatin1String("_rels/") + part.mid(slash + 1) + QLatin1String(".rels");
}

// Text of a shared or inline string: its <t>, or the <t> of each rich-text
// run <r>; phonetic runs (<rPh>) are reading aids, not part of the text.
QString readRichText(QXmlStreamReader& xml)
{
    QString text;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("t")) {
            text += xml.readElementText();
        } else if (xml.name() == QLatin1String("r")) {
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("t"))
                    text += xml.readElementText();
                else
                    xml.skipCurrentElement();
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    return xlsx::decodeEscapes(text);
}

// A <row> starts: its number, or the one after the previous row.
bool readRowNumber(QXmlStreamReader& xml, int* rowNumber)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    const QStringRef r = attributes.value(QLatin1String("r"));
    if (r.isEmpty()) {
        ++*rowNumber;
    } else {
        bool ok = false;
        *rowNumber = r.toInt(&ok);
        if (!ok)
            *rowNumber = 0;
    }
    return *rowNumber >= 1 && *rowNumber <= xlsx::kMaxRows;
}

// Opens the workbook's zip for reading.
bool openArchive(QuaZip& zip, const QString& path, QString* error)
{
    if (zip.open(QuaZip::mdUnzip))
        return true;
    *error = QStringLiteral("Cannot open %1 as a zip archive: the .xlsx workbook is damaged (zip error %2)")
                 .arg(QDir::toNativeSeparators(path))
                 .arg(zip.getZipError());
    return false;
}

} // namespace

void XlsxSource::RangeSeen::add(int row, int column)
{
    if (lastRow == 0) {
        firstRow = lastRow = row;
        firstColumn = lastColumn = column;
        return;
    }
    firstRow = std::min(firstRow, row);
    lastRow = std::max(lastRow, row);
    firstColumn = std::min(firstColumn, column);
    lastColumn = std::max(lastColumn, column);
}

WorksheetRange XlsxSource::RangeSeen::range() const
{
    if (lastRow == 0)
        return {};
    return {firstRow, firstColumn, lastRow - firstRow + 1, lastColumn - firstColumn + 1};
}

XlsxSource::XlsxSource() = default;

XlsxSource::~XlsxSource()
{
    m_rows.reset();
    if (m_zip)
        m_zip->close();
}

bool XlsxSource::open(const QString& path, QString* error)
{
    m_path = path;
    m_zip = std::make_unique<QuaZip>(path);
    if (!openArchive(*m_zip, path, error))
        return false;
    QString workbookPart;
    return findWorkbookPart(&workbookPart, error) && readWorkbook(workbookPart, error);
}

bool XlsxSource::readRelationships(const QString& part, Relationships* rels, QString* error)
{
    const QString relsPart = relationshipsPartOf(part);
    if (!m_zip->setCurrentFile(relsPart, QuaZip::csInsensitive))
        return true; // a part without relationships
    XlsxPart xmlPart(m_zip.get(), m_path);
    if (!xmlPart.open(relsPart, error))
        return false;
    QXmlStreamReader& xml = xmlPart.xml();
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        const QString target = attributes.value(QLatin1String("Target")).toString();
        rels->insert(attributes.value(QLatin1String("Id")).toString(),
                     {attributes.value(QLatin1String("Type")).toString(), xlsx::resolvePartName(part, target)});
    }
    return xmlPart.finish(error);
}

bool XlsxSource::findWorkbookPart(QString* part, QString* error)
{
    Relationships packageRels;
    if (!readRelationships(QString(), &packageRels, error))
        return false;
    *part = QStringLiteral("xl/workbook.xml");
    for (const Relationship& rel : qAsConst(packageRels)) {
        if (rel.type.endsWith(kOfficeDocumentType)) {
            *part = rel.part;
            break;
        }
    }
    if (!m_zip->setCurrentFile(*part, QuaZip::csInsensitive)) {
        *error = QStringLiteral("%1 holds no workbook part: it is not an .xlsx workbook")
                     .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    return true;
}

bool XlsxSource::readWorkbook(const QString& workbookPart, QString* error)
{
    Relationships rels;
    if (!readRelationships(workbookPart, &rels, error))
        return false;
    XlsxPart xmlPart(m_zip.get(), m_path);
    if (!xmlPart.open(workbookPart, error))
        return false;
    QXmlStreamReader& xml = xmlPart.xml();
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("sheet"))
            continue;
        // r:id, whatever prefix the producer gave the relationships namespace
        QString id;
        for (const QXmlStreamAttribute& attribute : xml.attributes()) {
            if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
                id = attribute.value().toString();
        }
        const Relationship rel = rels.value(id);
        if (!isSheetWithoutCells(rel.type))
            m_worksheetParts.append(rel.part);
    }
    if (!xmlPart.finish(error))
        return false;

    for (const Relationship& rel : qAsConst(rels)) {
        if (rel.type.endsWith(kSharedStringsType))
            return readSharedStrings(rel.part, error);
    }
    return true;
}

bool XlsxSource::readSharedStrings(const QString& part, QString* error)
{
    if (!m_zip->setCurrentFile(part, QuaZip::csInsensitive))
        return true; // named but absent: a cell that uses it fails later
    XlsxPart xmlPart(m_zip.get(), m_path);
    if (!xmlPart.open(part, error))
        return false;
    QXmlStreamReader& xml = xmlPart.xml();
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("sst")) {
            // the declared count only helps to size the table; never trust it far
            const int declared = xml.attributes().value(QLatin1String("uniqueCount")).toInt();
            m_sharedStrings.reserve(qBound(0, declared, 1 << 20));
        } else if (xml.name() == QLatin1String("si")) {
            m_sharedStrings.append(readRichText(xml));
        }
    }
    return xmlPart.finish(error);
}

bool XlsxSource::openFirstWorksheet(QString* error)
{
    if (m_worksheetParts.isEmpty()) {
        *error = QStringLiteral("%1 holds no worksheet").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    if (m_worksheetParts.first().isEmpty()) {
        *error = QStringLiteral("%1: the first worksheet has no part").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    m_rowNumber = 0;
    m_rangeSeen = RangeSeen();
    m_rangeKnown = false;
    m_rows = std::make_unique<XlsxPart>(m_zip.get(), m_path);
    return m_rows->open(m_worksheetParts.first(), error);
}

bool XlsxSource::usedRange(WorksheetRange* range, QString* error)
{
    if (!m_rangeKnown && !scanUsedRange(error))
        return false;
    *range = m_range;
    return true;
}

// Reads the whole sheet once through a zip handle of its own, so that the
// rows being streamed keep their place.
bool XlsxSource::scanUsedRange(QString* error)
{
    QuaZip zip(m_path);
    if (!openArchive(zip, m_path, error))
        return false;
    XlsxPart part(&zip, m_path);
    if (!part.open(m_worksheetParts.first(), error))
        return false;
    RangeSeen seen;
    int rowNumber = 0;
    WorksheetRow row;
    while (readNextRow(part, &rowNumber, &row, &seen, error)) {
    }
    if (!error->isEmpty())
        return false;
    m_range = seen.range();
    m_rangeKnown = true;
    return true;
}

bool XlsxSource::readRow(WorksheetRow* row, QString* error)
{
    if (!m_rows || !m_rows->isOpen())
        return false;
    if (readNextRow(*m_rows, &m_rowNumber, row, &m_rangeSeen, error))
        return true;
    if (error->isEmpty() && !m_rangeKnown) {
        m_range = m_rangeSeen.range(); // the whole sheet has been seen
        m_rangeKnown = true;
    }
    return false;
}

// The next <row> of the part that holds a value; false at the end (the part
// finished cleanly, error empty) or on a fault.
bool XlsxSource::readNextRow(XlsxPart& part, int* rowNumber, WorksheetRow* row, RangeSeen* seen, QString* error) const
{
    QXmlStreamReader& xml = part.xml();
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("row"))
            continue;
        if (!readRowNumber(xml, rowNumber)) {
            xml.raiseError(QStringLiteral("row number out of range"));
            break;
        }
        row->number = *rowNumber;
        row->cells.clear();
        int column = 0;
        bool rowHasValue = false;
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("c")) {
                xml.skipCurrentElement();
                continue;
            }
            bool hasValue = false;
            if (!readCell(part, row, &column, &hasValue, error))
                return false;
            if (hasValue) {
                seen->add(*rowNumber, column);
                rowHasValue = true;
            }
        }
        if (rowHasValue && !xml.hasError())
            return true;
    }
    part.finish(error);
    return false;
}

// Reads the <c> under the reader into row->cells: at its own reference, or
// in the column after the previous cell when it has none.
bool XlsxSource::readCell(XlsxPart& part, WorksheetRow* row, int* column, bool* hasValue, QString* error) const
{
    QXmlStreamReader& xml = part.xml();
    const QXmlStreamAttributes attributes = xml.attributes();
    const QStringRef reference = attributes.value(QLatin1String("r"));
    int referencedRow = 0;
    if (reference.isEmpty())
        ++*column;
    else if (!xlsx::parseCellReference(reference, column, &referencedRow))
        *column = 0;
    if (*column < 1 || *column > xlsx::kMaxColumns) {
        *error = QStringLiteral("Broken cell reference \"%1\" in %2").arg(reference.toString(), part.position());
        part.abandon();
        return false;
    }
    const QStringRef type = attributes.value(QLatin1String("t"));

    QString valueText;
    QString inlineText;
    bool hasV = false;
    bool hasInline = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("v")) {
            valueText = xml.readElementText();
            hasV = true;
        } else if (xml.name() == QLatin1String("is")) {
            inlineText = readRichText(xml);
            hasInline = true;
        } else {
            xml.skipCurrentElement(); // <f>: its cached <v> is the value
        }
    }
    *hasValue = hasV || hasInline;
    if (!*hasValue)
        return true;

    QVariant value;
    if (type == QLatin1String("inlineStr") || (hasInline && !hasV)) {
        value = inlineText;
    } else if (type == QLatin1String("s")) {
        bool ok = false;
        const int index = valueText.toInt(&ok);
        if (!ok || index < 0 || index >= m_sharedStrings.size()) {
            *error = QStringLiteral("Broken cell in %1: shared string %2 does not exist").arg(part.position(), valueText);
            part.abandon();
            return false;
        }
        value = m_sharedStrings.at(index);
    } else if (type == QLatin1String("b")) {
        const QString flag = valueText.trimmed();
        value = flag == QLatin1String("1") || flag == QLatin1String("true");
    } else if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d")) {
        value = xlsx::decodeEscapes(valueText); // formula text, error text (#N/A), ISO date
    } else if (!valueText.isEmpty()) {
        bool ok = false;
        const double number = valueText.toDouble(&ok);
        value = ok ? QVariant(number) : QVariant(valueText);
    }
    if (row->cells.size() < *column)
        row->cells.resize(*column);
    row->cells[*column - 1] = value;
    return true;
}
