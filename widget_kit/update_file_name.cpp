/*
 * Reduces a service-given name with one search for the last separator and one pass over the
 * remaining characters.
 */
#include "update_file_name.h"

namespace orvui {

QString reducedInstallerName(const QString& serviceName)
{
    // lastIndexOf gives -1 when absent, so mid(0) keeps the whole name; "a/b\setup.exe" gives
    // "setup.exe".
    const int lastSeparator = qMax(serviceName.lastIndexOf(QLatin1Char('/')),
                                   serviceName.lastIndexOf(QLatin1Char('\\')));
    const QString name = serviceName.mid(lastSeparator + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    static const QString forbidden = QStringLiteral("<>:\"|?*");
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || forbidden.contains(c))
            return QString();
    }
    return name;
}

} // namespace orvui
