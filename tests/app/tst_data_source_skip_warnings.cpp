// The warning logged for a data-source row that holds a value the chip
// cannot take: it names the row and the place of that value.
#include "support/data_source_files.h"
#include "support/data_source_fixture.h"
#include "temp_work_dir.h"
#include "text_data_source.h"
#include "workbook_data_source.h"

#include <QtTest>

#include <memory>

using namespace data_source_fixture;

using Rows = QList<QStringList>;

// Each data row writes a text or workbook file whose second data row carries a euro sign in the
// mac column, expects the exact warning, reads the file and checks that only the earlier row
// survives. initTestCase makes the work folder once; init runs before every row, resetting the
// database and adding the used "mac" setting that usedSettings() then hands to the readers.
class TestDataSourceSkipWarnings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void warningNamesThePlace_data();
    void warningNamesThePlace();

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestDataSourceSkipWarnings::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void TestDataSourceSkipWarnings::init()
{
    QVERIFY(m_workDir->resetDatabase());
    QVERIFY(addUsedSetting("mac", false) > 0); // used IDs: sn, mac
}

void TestDataSourceSkipWarnings::warningNamesThePlace_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::addColumn<QString>("warning"); // %1: the file's path
    const QString problem = QStringLiteral("the value of ID \"mac\" cannot be burned: character U+20AC is outside Latin-1");
    QTest::newRow("text line") << false << QStringLiteral("Line 2 of %1 skipped: ") + problem;
    // The workbook places the euro value at row 5, column 2, which the warning names as cell B5.
    QTest::newRow("workbook cell") << true << QStringLiteral("Row 5 skipped, cell B5: ") + problem;
}

void TestDataSourceSkipWarnings::warningNamesThePlace()
{
    QFETCH(bool, workbook);
    QFETCH(QString, warning);
    const QString euro = QStringLiteral("M\u20ac");
    const QString path = m_workDir->filePath(workbook ? "data.xlsx" : "data.txt");
    if (workbook) {
        QVERIFY(data_source_files::writeWithLibxlsxwriter(
            path,
            {{4, 1, QStringLiteral("SN4")}, {4, 2, QStringLiteral("M4")}, {5, 1, QStringLiteral("SN5")}, {5, 2, euro}},
            false));
    } else {
        // A UTF-8 byte order mark, then two lines; the second holds the euro value.
        QVERIFY(writeFile(path, "\xEF\xBB\xBF" + QStringLiteral("SN1,M1\nSN2,%1\n").arg(euro).toUtf8()));
    }

    // Only the text warning holds the file's path; QTest fails the function if the expected
    // message is never logged.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.contains("%1") ? warning.arg(path) : warning));
    Rows rows;
    // The read still succeeds: a bad row is skipped, not fatal.
    QVERIFY(workbook ? readWorkbookDataSource(path, usedSettings(), &rows)
                     : readTextDataSource(path, usedSettings(), &rows));
    // The row before the skipped one is kept.
    const Rows kept = workbook ? Rows{{"SN4", "M4"}} : Rows{{"SN1", "M1"}};
    QCOMPARE(rows, kept);
}

QTEST_MAIN(TestDataSourceSkipWarnings)
#include "tst_data_source_skip_warnings.moc"
