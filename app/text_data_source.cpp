#include "text_data_source.h"

#include "key_tab_data_source.h"

#include <QDebug>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>

bool readTextDataSource(const QString& path, const QList<key_setting>& usedSettings,
                        QList<QStringList>* rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical() << "Can not open file:" << path;
        return false;
    }

    const BurnedValueCheck burned(usedSettings);
    QList<QStringList> usable;
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForName("GBK"));
    stream.setAutoDetectUnicode(true); // a byte-order mark wins over GBK
    QString line;
    while (stream.readLineInto(&line)) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        QStringList fields = line.split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (fields.size() != burned.columnCount())
            continue;
        bool skip = false;
        for (int i = 0; i < fields.size() && !skip; ++i) {
            fields[i] = fields.at(i).trimmed();
            skip = burned.isBurned(i, fields.at(i));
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
