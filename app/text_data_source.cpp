/*
 * Reads the rows of a text data source and keeps only those that fit the used IDs and hold no
 * burned or unburnable value, judged by a BurnedValueCheck shared by both overloads. The first
 * overload builds that check from the used settings and the values in use and hands over to the
 * second, which does the reading.
 */
#include "text_data_source.h"

#include "key_tab_data_source.h"

#include <QDebug>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>

bool readTextDataSource(const QString& path, const QList<key_setting>& usedSettings,
                        QList<QStringList>* rows, const QList<key_setting>& valuesInUse)
{
    BurnedValueCheck burned(usedSettings, valuesInUse);
    return readTextDataSource(path, burned, rows);
}

bool readTextDataSource(const QString& path, BurnedValueCheck& burned, QList<QStringList>* rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical() << "Can not open file:" << path;
        return false;
    }

    QList<QStringList> usable;
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForName("GBK"));
    stream.setAutoDetectUnicode(true); // a byte-order mark wins over GBK
    QString line;
    int lineNumber = 0;
    while (stream.readLineInto(&line)) {
        ++lineNumber;
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // KeepEmptyParts keeps empty values so that every value stays under its column: "a,,c"
        // gives three fields, the middle one empty.
        QStringList fields = line.split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (fields.size() != burned.columnCount())
            continue;
        for (QString& field : fields)
            field = field.trimmed();
        int column = 0;
        const QString unburnable = burned.unburnableValue(fields, &column);
        if (!unburnable.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Line %1 of %2 skipped: %3").arg(lineNumber).arg(path, unburnable);
            continue;
        }
        bool skip = false;
        for (int i = 0; i < fields.size() && !skip; ++i)
            skip = burned.isBurned(i, fields.at(i));
        // Once the check reports a failure, the whole read ends after reporting it, with *rows
        // untouched, so no row passes unchecked.
        if (burned.failed()) {
            reportBurnedValueCheckFailed(burned);
            return false;
        }
        if (!skip)
            usable.append(fields);
    }
    // A read that broke off would pass half a file for the whole of it.
    if (file.error() != QFileDevice::NoError) {
        qCritical() << "Can not read file:" << path << file.errorString();
        return false;
    }
    *rows = usable;
    return true;
}
