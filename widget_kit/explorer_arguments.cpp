/*
 * Example: folder "C:/a" and file "x.txt" give "/select," and "C:\a\x.txt"; fileName is left
 * unconverted.
 */
#include "explorer_arguments.h"

namespace orvui {

QStringList explorerSelectArguments(const QString& folder, const QString& fileName)
{
    QString path = folder;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return {QStringLiteral("/select,"), path + QLatin1Char('\\') + fileName};
}

} // namespace orvui
