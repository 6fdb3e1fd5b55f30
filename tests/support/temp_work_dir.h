#pragma once

#include <QString>
#include <QTemporaryDir>

namespace fusetta_test {

// A temporary working directory: made and entered on construction, left
// (the old working directory restored) and removed on destruction, and once
// more at process exit, after the settings store wrote its pending values. It holds
// its own key_tool.db made from the delivered schema, nothing else: no
// Fusetta.ini, no log/.
//
// KeyDatabase and AppSettings are process-wide and bind to the working
// directory at their first use ("key_tool.db" and "Fusetta.ini" are relative
// names). So make ONE TempWorkDir per test program, before the first use of
// either, e.g. as a member created in initTestCase() and reset in
// cleanupTestCase():
//
//     std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
//     void initTestCase() {
//         m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
//         QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
//     }
//     void init() { QVERIFY(m_workDir->resetDatabase()); } // fresh data per test
//
// Settings have no reset: set the keys a test relies on, or give a case that
// needs a different Fusetta.ini at start its own test program.
class TempWorkDir
{
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir &) = delete;
    TempWorkDir &operator=(const TempWorkDir &) = delete;

    // True when the folder was made and entered and its database made.
    bool isValid() const;
    QString errorString() const;

    QString path() const;
    QString filePath(const QString &name) const;
    QString databaseFile() const; // filePath("key_tool.db")

    // Replaces key_tool.db by a fresh copy of the delivered database. When
    // Qt's default connection (the one KeyDatabase uses) exists, it is closed
    // for the swap and opened again if it was open, so the process-wide
    // KeyDatabase then works on the fresh file.
    bool resetDatabase();

private:
    QTemporaryDir m_dir;
    QString m_oldWorkingDir;
    QString m_error;
    bool m_valid = false;
};

} // namespace fusetta_test
