#pragma once

#include "workbook/xml_scanner.h"
#include "workbook/zip_reader.h"

#include <QString>

#include <memory>

// One XML part of an .xlsx zip, decompressed and scanned as it streams.
// At most sizeLimit decompressed bytes are read; every fault (a damaged
// zip entry, broken XML, one that the caller finds) ends the part with a
// message that names the workbook, the part and the reason.
class XlsxPart
{
public:
    explicit XlsxPart(ZipArchive* archive);
    ~XlsxPart();

    bool open(const QString& partName, qint64 sizeLimit, QString* error);
    bool isOpen() const { return m_xml != nullptr; }
    XmlScanner& xml() { return *m_xml; }

    // The next token; End or Fault once the part is over (see failed()).
    XmlScanner::Token next();
    // Within the element whose StartElement was the last token: moves to
    // its next child element's StartElement. False at the element's end,
    // and at the part's end or a fault.
    bool nextChild();
    // Passes over the rest of the element whose StartElement was the last
    // token, to its EndElement.
    void skipElement();
    // Appends the text of the element whose StartElement was the last token
    // (text of child elements left out), up to its EndElement. False when
    // the text would pass maxBytes (a fault) or the part failed.
    bool appendText(std::string* text, size_t maxBytes);

    // A fault the caller found in the content: the part ends with it.
    void fail(const QString& reason);
    bool failed() const;
    QString errorString() const;

    // Reads the part to its end: true when it was whole, otherwise the
    // fault goes to error and the part is closed.
    bool finish(QString* error);
    void close();

private:
    QString damaged(const QString& reason) const;

    ZipArchive* m_archive;
    QString m_partName;
    std::unique_ptr<ZipEntry> m_entry;
    std::unique_ptr<XmlScanner> m_xml;
    QString m_callerFault;
};
