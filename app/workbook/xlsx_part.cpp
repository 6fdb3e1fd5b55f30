#include "workbook/xlsx_part.h"

#include <QDir>
#include <quazip.h>
#include <quazipfile.h>

XlsxPart::XlsxPart(QuaZip* zip, const QString& archivePath)
    : m_zip(zip)
    , m_archivePath(archivePath)
{
}

XlsxPart::~XlsxPart()
{
    abandon();
}

bool XlsxPart::open(const QString& partName, QString* error)
{
    abandon();
    m_partName = partName;
    const QString file = QDir::toNativeSeparators(m_archivePath);
    if (!m_zip->setCurrentFile(partName, QuaZip::csInsensitive)) {
        *error = QStringLiteral("%1 has no part %2").arg(file, partName);
        return false;
    }
    m_file = std::make_unique<QuaZipFile>(m_zip);
    if (!m_file->open(QIODevice::ReadOnly)) {
        *error = damagedError(m_file->getZipError());
        m_file.reset();
        return false;
    }
    m_xml.clear();
    m_xml.setDevice(m_file.get());
    return true;
}

QString XlsxPart::position() const
{
    return QStringLiteral("%1 of %2 at line %3")
        .arg(m_partName, QDir::toNativeSeparators(m_archivePath))
        .arg(m_xml.lineNumber());
}

bool XlsxPart::finish(QString* error)
{
    if (!m_file)
        return true;
    if (m_xml.hasError()) {
        *error = QStringLiteral("Broken XML in %1, column %2: %3")
                     .arg(position())
                     .arg(m_xml.columnNumber())
                     .arg(m_xml.errorString());
        abandon();
        return false;
    }
    m_xml.clear();
    m_file->close();
    const int zipError = m_file->getZipError();
    m_file.reset();
    if (zipError != UNZ_OK) {
        *error = damagedError(zipError);
        return false;
    }
    return true;
}

QString XlsxPart::damagedError(int zipError) const
{
    return QStringLiteral("Cannot read %2 of %1: the .xlsx workbook is damaged (zip error %3)")
        .arg(QDir::toNativeSeparators(m_archivePath), m_partName)
        .arg(zipError);
}

void XlsxPart::abandon()
{
    if (!m_file)
        return;
    m_xml.clear();
    m_file->close();
    m_file.reset();
}
