#include "app_settings.h"

#include <QSettings>

namespace {

const QString commonGroup = QStringLiteral("common");

QString keyPath(const QString &group, const QString &key)
{
    return QLatin1Char('/') + group + QLatin1Char('/') + key;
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
