#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// The causes of the burn page's alerts that the operator was told of in
// this run, so that an answered alert does not come back for the same
// cause: an alert is shown for a cause only when no open alert tells it
// and no answered one told it. Once a check finds the cause gone (a file
// usable again, its damaged lines mended), a later failure is told anew.
//
// A cause is about something (a file's path) and may carry what tells one
// failure of it from another (the digest of its damaged lines); gone()
// forgets every cause about that thing. No widgets: the page reports what
// it shows and what the operator answered.
class AlertCauses
{
public:
    struct Cause {
        QString about;
        QByteArray detail;
    };

    bool isTold(const Cause &cause) const;
    // An alert (by its key) tells these causes; until answered() they count
    // as told.
    void tell(const QString &alertKey, const QList<Cause> &causes);
    void answered(const QString &alertKey);
    // Every cause about it was found gone.
    void gone(const QString &about);

private:
    static QByteArray keyOf(const Cause &cause);

    QHash<QString, QList<QByteArray>> m_openAlerts; // alert key -> its causes
    QSet<QByteArray> m_open;
    QSet<QByteArray> m_answered;
};
