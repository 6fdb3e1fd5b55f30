#include "workbook/xlsx_source.h"

#include "workbook/xlsx_part.h"
#include "workbook/xlsx_text.h"
#include "workbook/zip_reader.h"

#include <QByteArray>
#include <QDir>

#include <algorithm>

namespace {

// The most decompressed bytes read of each kind of part: enough for the
// largest sheet a workbook can hold, and a bound on time and memory for a
// file that claims more.
constexpr qint64 kWorksheetLimit = qint64(1) << 30;
constexpr qint64 kSharedStringsLimit = qint64(512) << 20;
constexpr qint64 kOtherPartLimit = qint64(64) << 20;

// Bytes of a cell text before the _xHHHH_ escapes (7 bytes each) are decoded.
constexpr size_t kMaxCellTextBytes = size_t(xlsx::kMaxCellCharacters) * 7;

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

QString fromUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

QString attributeText(XlsxPart& part, const char* name, bool prefixed = false)
{
    std::string value;
    return part.xml().attribute(name, &value, prefixed) ? fromUtf8(value) : QString();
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
    m_rows.reset(); // before the zip it reads from
}

bool XlsxSource::open(const QString& path, QString* error)
{
    m_path = path;
    m_zip = std::make_unique<ZipArchive>();
    if (!m_zip->open(path, error))
        return false;
    QString workbookPart;
    return findWorkbookPart(&workbookPart, error) && readWorkbook(workbookPart, error);
}

bool XlsxSource::readRelationships(const QString& part, Relationships* rels, QString* error)
{
    const QString relsPart = relationshipsPartOf(part);
    if (!m_zip->locate(relsPart))
        return true; // a part without relationships
    XlsxPart xmlPart(m_zip.get());
    if (!xmlPart.open(relsPart, kOtherPartLimit, error))
        return false;
    for (XmlScanner::Token token; (token = xmlPart.next()) != XmlScanner::End && token != XmlScanner::Fault;) {
        if (token != XmlScanner::StartElement || xmlPart.xml().name() != "Relationship"
            || attributeText(xmlPart, "TargetMode") == QLatin1String("External"))
            continue;
        rels->insert(attributeText(xmlPart, "Id"),
                     {attributeText(xmlPart, "Type"), xlsx::resolvePartName(part, attributeText(xmlPart, "Target"))});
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
    if (!m_zip->locate(*part)) {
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
    XlsxPart xmlPart(m_zip.get());
    if (!xmlPart.open(workbookPart, kOtherPartLimit, error))
        return false;
    for (XmlScanner::Token token; (token = xmlPart.next()) != XmlScanner::End && token != XmlScanner::Fault;) {
        if (token != XmlScanner::StartElement || xmlPart.xml().name() != "sheet")
            continue;
        // r:id, whatever prefix the producer gave the relationships namespace
        const Relationship rel = rels.value(attributeText(xmlPart, "id", true));
        if (isSheetWithoutCells(rel.type))
            continue;
        if (m_worksheetCount++ == 0)
            m_firstWorksheetPart = rel.part;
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
    if (!m_zip->locate(part))
        return true; // named but absent: a cell that uses it fails later
    XlsxPart xmlPart(m_zip.get());
    if (!xmlPart.open(part, kSharedStringsLimit, error))
        return false;
    for (XmlScanner::Token token; (token = xmlPart.next()) != XmlScanner::End && token != XmlScanner::Fault;) {
        if (token != XmlScanner::StartElement)
            continue;
        if (xmlPart.xml().name() == "sst") {
            // the declared count only helps to size the table; never trust it far
            int declared = 0;
            if (xmlPart.xml().attribute("uniqueCount", &m_attribute) && xlsx::parseCount(m_attribute, &declared))
                m_sharedStrings.reserve(std::min(declared, 1 << 20));
        } else if (xmlPart.xml().name() == "si") {
            QString text;
            if (!readRichText(xmlPart, &text))
                break;
            m_sharedStrings.append(text);
        }
    }
    return xmlPart.finish(error);
}

// The text of a shared or inline string (under its <si> or <is>): its <t>,
// or the <t> of each rich-text run <r>; phonetic runs (<rPh>) are reading
// aids, not part of the text.
bool XlsxSource::readRichText(XlsxPart& part, QString* text)
{
    m_text.clear();
    while (part.nextChild()) {
        const std::string_view name = part.xml().name();
        if (name == "t") {
            if (!part.appendText(&m_text, kMaxCellTextBytes))
                return false;
        } else if (name == "r") {
            while (part.nextChild()) {
                if (part.xml().name() != "t")
                    part.skipElement();
                else if (!part.appendText(&m_text, kMaxCellTextBytes))
                    return false;
            }
        } else {
            part.skipElement();
        }
    }
    return !part.failed() && cellText(part, m_text, text);
}

// A cell's text from its UTF-8 bytes, escapes decoded; a fault when it is
// longer than a cell can be.
bool XlsxSource::cellText(XlsxPart& part, const std::string& bytes, QString* text)
{
    *text = xlsx::decodeEscapes(fromUtf8(bytes));
    if (text->size() <= xlsx::kMaxCellCharacters)
        return true;
    part.fail(QStringLiteral("a cell text of more than %1 characters").arg(xlsx::kMaxCellCharacters));
    return false;
}

bool XlsxSource::openFirstWorksheet(QString* error)
{
    if (m_worksheetCount == 0) {
        *error = QStringLiteral("%1 holds no worksheet").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    if (m_firstWorksheetPart.isEmpty()) {
        *error = QStringLiteral("%1: the first worksheet has no part").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    m_rowNumber = 0;
    m_rangeSeen = RangeSeen();
    m_rangeKnown = false;
    m_rows = std::make_unique<XlsxPart>(m_zip.get());
    return m_rows->open(m_firstWorksheetPart, kWorksheetLimit, error);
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
    ZipArchive zip;
    if (!zip.open(m_path, error))
        return false;
    XlsxPart part(&zip);
    if (!part.open(m_firstWorksheetPart, kWorksheetLimit, error))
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
// finished whole, error empty) or on a fault.
bool XlsxSource::readNextRow(XlsxPart& part, int* rowNumber, WorksheetRow* row, RangeSeen* seen, QString* error)
{
    for (XmlScanner::Token token; (token = part.next()) != XmlScanner::End && token != XmlScanner::Fault;) {
        if (token != XmlScanner::StartElement || part.xml().name() != "row")
            continue;
        // Rows ascend: a repeated or smaller number marks a damaged sheet,
        // so a sheet holds no more rows than the largest sheet can.
        int number = *rowNumber + 1;
        if (!part.xml().attribute("r", &m_attribute))
            m_attribute = std::to_string(number);
        else if (!xlsx::parseCount(m_attribute, &number))
            number = 0;
        if (number <= *rowNumber || number > xlsx::kMaxRows) {
            part.fail(number < 1 || number > xlsx::kMaxRows
                          ? QStringLiteral("row number \"%1\" is out of range").arg(fromUtf8(m_attribute))
                          : QStringLiteral("row %1 follows row %2, but rows must ascend").arg(number).arg(*rowNumber));
            break;
        }
        *rowNumber = number;
        row->number = number;
        row->cells.clear();
        int column = 0;
        bool rowHasValue = false;
        while (part.nextChild()) {
            if (part.xml().name() != "c") {
                part.skipElement();
                continue;
            }
            bool hasValue = false;
            if (!readCell(part, row, &column, &hasValue))
                break;
            if (hasValue) {
                seen->add(number, column);
                rowHasValue = true;
            }
        }
        if (part.failed())
            break;
        if (rowHasValue)
            return true;
    }
    part.finish(error);
    return false;
}

// Reads the <c> that was the last token into row->cells: at its own
// reference, or in the column after the previous cell when it has none.
bool XlsxSource::readCell(XlsxPart& part, WorksheetRow* row, int* column, bool* hasValue)
{
    XmlScanner& xml = part.xml();
    if (!xml.attribute("r", &m_attribute)) {
        ++*column;
    } else {
        int referencedRow = 0;
        if (!xlsx::parseCellReference(m_attribute, column, &referencedRow))
            *column = 0;
    }
    if (*column < 1 || *column > xlsx::kMaxColumns) {
        part.fail(QStringLiteral("broken cell reference \"%1\"").arg(fromUtf8(m_attribute)));
        return false;
    }
    if (!xml.attribute("t", &m_type))
        m_type.clear();

    m_value.clear();
    QString inlineText;
    bool hasV = false;
    bool hasInline = false;
    while (part.nextChild()) {
        if (xml.name() == "v") {
            m_value.clear();
            if (!part.appendText(&m_value, kMaxCellTextBytes))
                return false;
            hasV = true;
        } else if (xml.name() == "is") {
            if (!readRichText(part, &inlineText))
                return false;
            hasInline = true;
        } else {
            part.skipElement(); // <f>: its cached <v> is the value
        }
    }
    if (part.failed())
        return false;
    *hasValue = hasV || hasInline;
    if (!*hasValue)
        return true;

    QVariant value;
    if (m_type == "inlineStr" || (hasInline && !hasV)) {
        value = inlineText;
    } else if (m_type == "s") {
        int index = -1;
        if (!xlsx::parseCount(m_value, &index) || index >= m_sharedStrings.size()) {
            part.fail(QStringLiteral("shared string %1 does not exist").arg(fromUtf8(m_value)));
            return false;
        }
        value = m_sharedStrings.at(index);
    } else if (m_type == "b") {
        const QByteArray flag = QByteArray::fromRawData(m_value.data(), int(m_value.size())).trimmed();
        value = flag == "1" || flag == "true";
    } else if (m_type == "str" || m_type == "e" || m_type == "d") {
        QString text; // formula text, error text (#N/A), ISO date
        if (!cellText(part, m_value, &text))
            return false;
        value = text;
    } else if (!m_value.empty()) {
        bool ok = false;
        const double number = QByteArray::fromRawData(m_value.data(), int(m_value.size())).toDouble(&ok);
        value = ok ? QVariant(number) : QVariant(fromUtf8(m_value));
    }
    if (row->cells.size() < *column)
        row->cells.resize(*column);
    row->cells[*column - 1] = value;
    return true;
}
