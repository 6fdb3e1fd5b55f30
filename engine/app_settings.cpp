#include "app_settings.h"

#include <QLockFile>
#include <QSettings>

namespace {

const QString commonGroup = QStringLiteral("common");

QString keyPath(const QString &group, const QString &key)
{
    return QLatin1Char('/') + group + QLatin1Char('/') + key;
}

// QSettings writes under a lock file beside the settings. A program killed
// between creating that file and writing its process ID into it leaves an
// empty one, which QSettings waits 30 s to call stale, with the window
// frozen. Its writer needs microseconds, so an empty one older than a
// second is cleared here; one of a living program is waited for as before.
void clearAbandonedLock(const QString &settingsFile)
{
    QLockFile lock(settingsFile + QStringLiteral(".lock"));
    lock.setStaleLockTime(1000);
    if (lock.tryLock(2000))
        lock.unlock();
}

} // namespace

AppSettings &AppSettings::getInstance()
{
    static AppSettings instance; // thread-safe one-time construction
    return instance;
}

AppSettings::AppSettings()
    : m_settings(new QSettings(QStringLiteral("Fusetta.ini"), QSettings::IniFormat))
{
}

AppSettings::~AppSettings()
{
    delete m_settings; // writes pending values
}

QString AppSettings::getValue(const QString &group, const QString &key) const
{
    if (group.isEmpty() || key.isEmpty())
        return QString();
    return m_settings->value(keyPath(group, key)).toString();
}

void AppSettings::setValue(const QString &group, const QString &key, const QString &value)
{
    if (group.isEmpty() || key.isEmpty())
        return;
    m_settings->setValue(keyPath(group, key), value);
    // Written now, where a lock left by a killed program can be cleared
    // first, rather than at the event loop's next synchronisation.
    clearAbandonedLock(m_settings->fileName());
    m_settings->sync();
}

bool AppSettings::getBool(const QString &group, const QString &key) const
{
    return getValue(group, key) == QLatin1String("1");
}

void AppSettings::setBool(const QString &group, const QString &key, bool on)
{
    setValue(group, key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

int AppSettings::getInt(const QString &group, const QString &key) const
{
    bool ok = false;
    const int value = getValue(group, key).toInt(&ok, 10);
    return ok ? value : 0;
}

void AppSettings::setInt(const QString &group, const QString &key, int value)
{
    setValue(group, key, QString::number(value));
}

QString AppSettings::currentPath() const { return getValue(commonGroup, QStringLiteral("current_path")); }
void AppSettings::setCurrentPath(const QString &path) { setValue(commonGroup, QStringLiteral("current_path"), path); }
bool AppSettings::autoBurn() const { return getBool(commonGroup, QStringLiteral("auto_burn")); }
void AppSettings::setAutoBurn(bool on) { setBool(commonGroup, QStringLiteral("auto_burn"), on); }
bool AppSettings::erasure() const { return getBool(commonGroup, QStringLiteral("erasure")); }
void AppSettings::setErasure(bool on) { setBool(commonGroup, QStringLiteral("erasure"), on); }
bool AppSettings::lockFlag() const { return getBool(commonGroup, QStringLiteral("lock_flag")); }
void AppSettings::setLockFlag(bool on) { setBool(commonGroup, QStringLiteral("lock_flag"), on); }
