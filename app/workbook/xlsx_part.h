#pragma once

#include <QString>
#include <QXmlStreamReader>

#include <memory>

class QuaZip;
class QuaZipFile;

// One XML part of an .xlsx zip, streamed through a QXmlStreamReader.
class XlsxPart
{
public:
    XlsxPart(QuaZip* zip, const QString& archivePath);
    ~XlsxPart();

    bool open(const QString& partName, QString* error);
    bool isOpen() const { return m_file != nullptr; }
    QXmlStreamReader& xml() { return m_xml; }

    // Closes the part: true when it was read cleanly, otherwise the fault
    // (broken XML, a zip checksum) goes to error.
    bool finish(QString* error);
    // Closes the part after a fault found by the caller.
    void abandon();
    // "<part> of <file> at line N" for the caller's own fault messages.
    QString position() const;

private:
    QString damagedError(int zipError) const;

    QuaZip* m_zip;
    QString m_archivePath;
    QString m_partName;
    std::unique_ptr<QuaZipFile> m_file;
    QXmlStreamReader m_xml;
};
