#pragma once

#include <QString>

class QSettings;

// The program's settings over "Fusetta.ini" in the working directory at
// first use: the last data file and the three option boxes of the ID burn
// page, all in the group "common". Values are stored as text, booleans as
// "1" or "0"; a missing key reads as the empty text (false, 0). A write
// reaches the file at once. GUI thread only.
class AppSettings
{
public:
    static AppSettings &getInstance();

    QString getValue(const QString &group, const QString &key) const;
    void setValue(const QString &group, const QString &key, const QString &value);
    // Only the text "1" is true.
    bool getBool(const QString &group, const QString &key) const;
    void setBool(const QString &group, const QString &key, bool on);
    // 0 when the text is not a decimal number.
    int getInt(const QString &group, const QString &key) const;
    void setInt(const QString &group, const QString &key, int value);

    QString currentPath() const;
    void setCurrentPath(const QString &path);
    bool autoBurn() const;
    void setAutoBurn(bool on);
    bool erasure() const;
    void setErasure(bool on);
    bool lockFlag() const;
    void setLockFlag(bool on);

private:
    AppSettings();
    ~AppSettings();
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    QSettings *m_settings;
};
