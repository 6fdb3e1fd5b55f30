#include "set_aside_list.h"

#include "recovery_file.h"

#include <QDir>
#include <QSet>
#include <QVector>

namespace SetAsideList {

QString pathIn(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(fileName));
}

bool add(const QString &folder, const QStringList &chips, QString *error)
{
    if (chips.isEmpty())
        return true;
    QList<QByteArray> lines;
    for (const QString &chip : chips)
        lines << chip.toUtf8();
    return RecoveryFile::appendLines(pathIn(folder), lines, error);
}

bool read(const QString &folder, QStringList *chips, QString *error)
{
    chips->clear();
    RecoveryFile::Lines lines;
    if (!RecoveryFile::read(pathIn(folder), &lines, error))
        return false;
    QSet<QString> seen;
    for (int i = 0; i < lines.count(); ++i) {
        const QString chip = QString::fromUtf8(lines.line(i)).trimmed();
        if (!chip.isEmpty() && !seen.contains(chip)) {
            seen.insert(chip);
            chips->append(chip);
        }
    }
    return true;
}

bool remove(const QString &folder, const QStringList &chips, QString *error)
{
    if (chips.isEmpty())
        return true;
    const QString path = pathIn(folder);
    RecoveryFile::Lines lines;
    if (!RecoveryFile::read(path, &lines, error))
        return false;
    const QSet<QString> leaving(chips.begin(), chips.end());
    QVector<bool> marked(lines.count(), false);
    for (int i = 0; i < lines.count(); ++i)
        marked[i] = leaving.contains(QString::fromUtf8(lines.line(i)).trimmed());
    return RecoveryFile::removeLines(path, lines, marked, error);
}

} // namespace SetAsideList
