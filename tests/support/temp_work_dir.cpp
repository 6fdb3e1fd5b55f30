#include "temp_work_dir.h"

#include "key_tool_database.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QStringList>

#include <cstdlib>

namespace fusetta_test {

namespace {

// AppSettings writes pending values when the process exits, after every
// fixture is gone, and QSettings makes a missing folder again for that. So
// the folders are removed by an exit handler, registered before the settings
// store exists and therefore run after it was destroyed.
QStringList &foldersToRemove()
{
    static QStringList *folders = new QStringList; // must outlive every static
    return *folders;
}

void removeFoldersAtExit()
{
    for (const QString &folder : foldersToRemove())
        QDir(folder).removeRecursively();
}

void removeAtExit(const QString &folder)
{
    foldersToRemove().append(folder);
    static const bool registered = (std::atexit(removeFoldersAtExit), true);
    Q_UNUSED(registered);
}

} // namespace

TempWorkDir::TempWorkDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/fusetta-test-XXXXXX"))
    , m_oldWorkingDir(QDir::currentPath())
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    m_dir.setAutoRemove(false);
    removeAtExit(m_dir.path());
    if (!QDir::setCurrent(m_dir.path())) {
        m_error = QStringLiteral("cannot enter %1").arg(m_dir.path());
        return;
    }
    m_valid = createKeyToolDatabase(databaseFile(), &m_error);
}

TempWorkDir::~TempWorkDir()
{
    QDir::setCurrent(m_oldWorkingDir); // leave the folder before it goes
    QDir(m_dir.path()).removeRecursively();
}

bool TempWorkDir::isValid() const
{
    return m_valid;
}

QString TempWorkDir::errorString() const
{
    return m_error;
}

QString TempWorkDir::path() const
{
    return m_dir.path();
}

QString TempWorkDir::filePath(const QString &name) const
{
    return m_dir.filePath(name);
}

QString TempWorkDir::databaseFile() const
{
    return filePath(QStringLiteral("key_tool.db"));
}

bool TempWorkDir::resetDatabase()
{
    QSqlDatabase connection;
    bool reopen = false;
    if (QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection))) {
        connection = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
        reopen = connection.isOpen();
        connection.close();
    }
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(databaseFile() + QLatin1String(suffix));
    m_valid = createKeyToolDatabase(databaseFile(), &m_error);
    if (m_valid && reopen && !connection.open()) {
        m_error = QStringLiteral("cannot reopen %1").arg(databaseFile());
        m_valid = false;
    }
    return m_valid;
}

} // namespace fusetta_test
