/*
 * Keeps each cause as one key held under its alert until answered, then in an answered set, so a
 * cause counts as told while either set holds it; gone() drops every key of a subject from both
 * sets.
 */
#include "alert_causes.h"

QByteArray AlertCauses::keyOf(const Cause &cause)
{
    // The zero byte ends the subject, so "a.txt" with detail "x" gives "a.txt\0x", and the prefix
    // "a.txt\0" in gone() never matches "a.txt2".
    return cause.about.toUtf8() + '\0' + cause.detail;
}

bool AlertCauses::isTold(const Cause &cause) const
{
    const QByteArray key = keyOf(cause);
    return m_open.contains(key) || m_answered.contains(key);
}

void AlertCauses::tell(const QString &alertKey, const QList<Cause> &causes)
{
    QList<QByteArray> &told = m_openAlerts[alertKey];
    for (const Cause &cause : causes) {
        told << keyOf(cause);
        m_open.insert(told.last());
    }
}

void AlertCauses::answered(const QString &alertKey)
{
    // take() removes the alert; an unknown alert key gives an empty list and changes nothing.
    for (const QByteArray &key : m_openAlerts.take(alertKey)) {
        // A cause that went while its alert was open is told anew.
        if (m_open.remove(key))
            m_answered.insert(key);
    }
}

void AlertCauses::gone(const QString &about)
{
    const QByteArray prefix = about.toUtf8() + '\0';
    for (QSet<QByteArray> *causes : {&m_answered, &m_open}) {
        for (auto it = causes->begin(); it != causes->end();) {
            if (it->startsWith(prefix))
                it = causes->erase(it);
            else
                ++it;
        }
    }
}
