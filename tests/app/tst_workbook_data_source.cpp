// The workbook data source: workbooks of several producers, cell values as
// text, rows of a sheet that begins below row 1, and files that are not
// (readable) workbooks.
#include "support/data_source_files.h"
#include "support/data_source_fixture.h"
#include "support/workbook_files.h"
#include "temp_work_dir.h"
#include "workbook_data_source.h"

#include <QtTest>

#include <memory>

using namespace data_source_fixture;
using data_source_files::Cell;

using Rows = QList<QStringList>;

namespace {

const QString kFixtures = QStringLiteral(FUSETTA_FIXTURES_DIR);

// Data from row 3 to row 6 in columns A and B: row 5 has an empty cell.
const QList<Cell> lowSheet = {
    {3, 1, QStringLiteral("SN0001")}, {3, 2, 12345678.0},
    {4, 1, QStringLiteral("  SN0002 ")}, {4, 2, 1.5},
    {5, 1, QStringLiteral("SN0003")},
    {6, 1, 42.0}, {6, 2, QStringLiteral("Grüße")},
};
const Rows lowSheetRows = {{"SN0001", "12345678"}, {"SN0002", "1.5"}, {"42", QStringLiteral("Grüße")}};

enum class Producer { LibxlsxwriterDefault, LibxlsxwriterConstantMemory, Openpyxl };

} // namespace

Q_DECLARE_METATYPE(Producer)

class TestWorkbookDataSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cellText_data();
    void cellText();
    void producers_data();
    void producers();
    void libreOfficeFixtures_data();
    void libreOfficeFixtures();
    void columnCountMustMatch();
    void burnedUniqueValueDropsRow();
    void failureKeepsRows_data();
    void failureKeepsRows();

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestWorkbookDataSource::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void TestWorkbookDataSource::init()
{
    QVERIFY(m_workDir->resetDatabase());
}

void TestWorkbookDataSource::cellText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole number") << QVariant(12345678.0) << "12345678";
    QTest::newRow("large whole number") << QVariant(1e20) << "100000000000000000000";
    QTest::newRow("hundred") << QVariant(100.0) << "100";
    QTest::newRow("negative") << QVariant(-7.0) << "-7";
    QTest::newRow("fraction") << QVariant(1.5) << "1.5";
    QTest::newRow("text") << QVariant(QStringLiteral(" a b ")) << " a b ";
    QTest::newRow("boolean") << QVariant(true) << "true";
    QTest::newRow("empty cell") << QVariant() << "";
}

void TestWorkbookDataSource::cellText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(workbookCellText(value), text);
}

void TestWorkbookDataSource::producers_data()
{
    QTest::addColumn<Producer>("producer");
    QTest::newRow("libxlsxwriter") << Producer::LibxlsxwriterDefault;
    QTest::newRow("libxlsxwriter constant_memory") << Producer::LibxlsxwriterConstantMemory;
    QTest::newRow("openpyxl") << Producer::Openpyxl;
}

// A sheet whose data begins in row 3 keeps its last rows: they are read up
// to the used range's last row, not over its row count from row 1.
void TestWorkbookDataSource::producers()
{
    QFETCH(Producer, producer);
    QVERIFY(addUsedSetting("mac", false) > 0);
    const QString path = m_workDir->filePath("low.xlsx");
    QString reason;
    switch (producer) {
    case Producer::LibxlsxwriterDefault:
    case Producer::LibxlsxwriterConstantMemory:
        QVERIFY(data_source_files::writeWithLibxlsxwriter(path, lowSheet,
                                                          producer == Producer::LibxlsxwriterConstantMemory));
        break;
    case Producer::Openpyxl:
        if (!data_source_files::writeWithOpenpyxl(path, lowSheet, &reason))
            QSKIP(qPrintable(reason));
        break;
    }
    Rows rows{{"old", "old"}};
    QVERIFY(readWorkbookDataSource(path, usedSettings(), &rows));
    QCOMPARE(rows, lowSheetRows);
}

void TestWorkbookDataSource::libreOfficeFixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << "workbook_libreoffice.xlsx";
    QTest::newRow("xls") << "workbook_libreoffice.xls";
}

// The fixture's first sheet spans A2:D5: row 2 is full, rows 3 and 5 have
// an empty cell (and formulas, which an .xls reads as empty).
void TestWorkbookDataSource::libreOfficeFixtures()
{
    QFETCH(QString, file);
    QVERIFY(addUsedSetting("a", false) > 0);
    QVERIFY(addUsedSetting("b", false) > 0);
    QVERIFY(addUsedSetting("c", false) > 0);
    Rows rows;
    QVERIFY(readWorkbookDataSource(kFixtures + "/" + file, usedSettings(), &rows));
    QCOMPARE(rows, (Rows{{"SN0001", "12345678", "1.5", "rich"}}));
}

void TestWorkbookDataSource::columnCountMustMatch()
{
    // GIVEN a sheet of two columns and one used ID
    const QString path = m_workDir->filePath("two.xlsx");
    QVERIFY(data_source_files::writeWithLibxlsxwriter(path, {{1, 1, QStringLiteral("SN1")}, {1, 2, QStringLiteral("M1")}},
                                                      false));
    // THEN no row is usable and the old rows are gone
    Rows rows{{"old"}};
    QVERIFY(readWorkbookDataSource(path, usedSettings(), &rows));
    QCOMPARE(rows, Rows{});
}

void TestWorkbookDataSource::burnedUniqueValueDropsRow()
{
    QVERIFY(addUsedSetting("mac", false) > 0);
    QVERIFY(addRecord("sn", "SN0002"));
    QVERIFY(addRecord("mac", "12345678")); // not unique: never looked up
    const QString path = m_workDir->filePath("low.xlsx");
    QVERIFY(data_source_files::writeWithLibxlsxwriter(path, lowSheet, true));
    Rows rows;
    QVERIFY(readWorkbookDataSource(path, usedSettings(), &rows));
    QCOMPARE(rows, (Rows{lowSheetRows.at(0), lowSheetRows.at(2)}));
}

void TestWorkbookDataSource::failureKeepsRows_data()
{
    QTest::addColumn<QString>("file"); // in the fixtures when it has no folder of its own
    QTest::addColumn<QByteArray>("bytes"); // written into the work folder when not empty
    QTest::addColumn<QString>("message"); // the first critical line, when the page names it
    QTest::newRow("encrypted xls") << kFixtures + "/workbook_encrypted.xls" << QByteArray() << QString();
    QTest::newRow("text file") << "plain.xlsx" << QByteArray("SN1,M1\n") << QString();
    QTest::newRow("damaged zip") << "damaged.xlsx" << QByteArray("PK\x03\x04 broken beyond repair") << QString();
    QTest::newRow("missing file") << "missing.xlsx" << QByteArray() << QString();

    const auto zipBytes = [this](const QMap<QString, QByteArray>& parts) {
        const QString zipPath = m_workDir->filePath("parts.zip");
        QFile::remove(zipPath);
        QFile zip(zipPath);
        if (!workbook_files::writeZip(zipPath, parts) || !zip.open(QIODevice::ReadOnly))
            return QByteArray();
        return zip.readAll();
    };
    QMap<QString, QByteArray> noSheet = workbook_files::xlsxParts("");
    noSheet["xl/workbook.xml"] = QString::fromUtf8(noSheet["xl/workbook.xml"])
                                     .replace(QRegularExpression("<sheets>.*</sheets>"), "<sheets/>")
                                     .toUtf8();
    QTest::newRow("no worksheet") << "no_sheet.xlsx" << zipBytes(noSheet) << "Open excel failed";
    QMap<QString, QByteArray> noSheetPart = workbook_files::xlsxParts("");
    noSheetPart.remove("xl/worksheets/sheet1.xml");
    QTest::newRow("first worksheet missing") << "no_sheet_part.xlsx" << zipBytes(noSheetPart) << "Open sheet failed";

    // A sound zip whose sheet breaks off after its first row.
    const QString zipPath = m_workDir->filePath("broken_sheet.zip");
    QVERIFY(workbook_files::writeZip(zipPath, workbook_files::xlsxParts(
                                                  "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>SN1</t></is></c></row>"
                                                  "<row r=\"2\"><c r=\"A2\"")));
    QFile zip(zipPath);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QTest::newRow("broken sheet XML") << "broken_sheet.xlsx" << zip.readAll() << QString();
}

void TestWorkbookDataSource::failureKeepsRows()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString path = file.contains('/') ? file : m_workDir->filePath(file);
    if (!bytes.isEmpty())
        QVERIFY(writeFile(path, bytes));
    if (!message.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    if (message != QLatin1String("Open excel failed")) // the others give their reason
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".+"));
    Rows rows{{"SN1"}};
    QVERIFY(!readWorkbookDataSource(path, usedSettings(), &rows));
    QCOMPARE(rows, Rows{{"SN1"}});
}

QTEST_GUILESS_MAIN(TestWorkbookDataSource)
#include "tst_workbook_data_source.moc"
