#include "about_build_time.h"

#include <QDateTime>
#include <QLocale>

namespace orvui {

QString formatBuildTime(QString buildTime)
{
    // __DATE__ pads a one-digit day with a blank: "Jan  5" becomes "Jan 05".
    buildTime.replace(QStringLiteral("  "), QStringLiteral(" 0"));
    const QDateTime time = QLocale(QLocale::English).toDateTime(buildTime, QStringLiteral("MMM dd yyyyhh:mm:ss"));
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

} // namespace orvui
