// The workbook data source: workbooks of several producers, cell values as
// text, rows of a sheet that begins below row 1, and files that are not
// (readable) workbooks.
#include "support/data_source_files.h"
#include "support/data_source_fixture.h"
#include "support/workbook_files.h"
#include "temp_work_dir.h"
#include "workbook/xls_reader_process.h"
#include "workbook_data_source.h"
#include "xls_reader/xls_answer.h"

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
    void xlsNumbersCrossExactly();
    void xlsReaderFaults_data();
    void xlsReaderFaults();
    void cleanup();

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

void TestWorkbookDataSource::cleanup()
{
    XlsReaderProcess::setProgram(QStringLiteral(FUSETTA_XLS_READER));
    XlsReaderProcess::setTimeout(xls_answer::kTimeoutMs);
}

// Numbers come from the reader as the 64 bits of their double, so their
// text is the one any other source gives.
void TestWorkbookDataSource::xlsNumbersCrossExactly()
{
    QVERIFY(addUsedSetting("a", false) > 0);
    QVERIFY(addUsedSetting("b", false) > 0);
    const QString path = m_workDir->filePath("numbers.xls");
    QString reason;
    if (!data_source_files::writeXlsWithXlwt(path,
                                             {{1, 1, 0.1}, {1, 2, 9007199254740992.0}, {1, 3, 123456789012345.0},
                                              {2, 1, -2.5}, {2, 2, 1e-7}, {2, 3, QStringLiteral(" SN2 ")}},
                                             &reason))
        QSKIP(qPrintable(reason));
    Rows rows;
    QVERIFY(readWorkbookDataSource(path, usedSettings(), &rows));
    QCOMPARE(rows, (Rows{{"0.1", "9007199254740992", "123456789012345"},
                         {"-2.5", workbookCellText(1e-7), "SN2"}}));
}

void TestWorkbookDataSource::xlsReaderFaults_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("reader"); // a stand-in's shell script; empty: the built reader
    QTest::addColumn<QString>("reason"); // pattern of the logged message after the path
    QTest::addColumn<int>("timeoutMs");

    const QString damaged = QStringLiteral(": the \\.xls workbook is damaged \\(");
    const QString good = kFixtures + "/workbook_libreoffice.xls";
    QTest::newRow("damaged directory") << kFixtures + "/damaged_directory.xls" << QByteArray() << damaged + ".+\\)" << xls_answer::kTimeoutMs;
    QTest::newRow("reader crashes") << good << QByteArray("kill -SEGV $$") << damaged + "the reader crashed with signal 11\\)" << xls_answer::kTimeoutMs;
    QTest::newRow("reader hangs") << good << QByteArray("exec sleep 30") << damaged + "the reader timed out after 0.3 s\\)" << 300;
    QTest::newRow("reader hits its memory limit") << good << QByteArray("exit 3") << damaged + "the reader hit its memory limit .+\\)" << xls_answer::kTimeoutMs;
    QTest::newRow("truncated frame") << good << QByteArray("printf 'W\\004\\000\\000\\000\\001\\000'")
                                     << damaged + "the reader's answer is malformed: it breaks off inside a frame \\(exit code 0\\)\\)" << xls_answer::kTimeoutMs;
    // refused as soon as its header is read: the stand-in would sleep on
    QTest::newRow("frame claiming 4 GiB") << good << QByteArray("printf 'W\\377\\377\\377\\377'; exec sleep 30")
                                          << damaged + "the reader's answer is malformed: a frame of 4294967295 bytes, .+\\)" << xls_answer::kTimeoutMs;
    QTest::newRow("unknown frame") << good << QByteArray("printf 'Q\\000\\000\\000\\000'")
                                   << damaged + "the reader's answer is malformed: a frame of type 'Q' where W belongs\\)" << xls_answer::kTimeoutMs;
    QTest::newRow("reader missing") << good << QByteArray("<missing>") << QStringLiteral(": the \\.xls reader cannot be started: .+") << xls_answer::kTimeoutMs;
}

// A reader that crashes, hangs or answers garbage ends the load with the
// reason; the rows stay and this process runs on.
void TestWorkbookDataSource::xlsReaderFaults()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, reader);
    QFETCH(QString, reason);
    QFETCH(int, timeoutMs);
    if (reader == "<missing>") {
        XlsReaderProcess::setProgram(m_workDir->filePath("no-such-reader"));
    } else if (!reader.isEmpty()) {
        const QString script = m_workDir->filePath("stand-in-reader");
        QFile::remove(script);
        QVERIFY(writeFile(script, "#!/bin/sh\n" + reader + "\n"));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        XlsReaderProcess::setProgram(script);
    }
    XlsReaderProcess::setTimeout(timeoutMs);

    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Cannot read " + QRegularExpression::escape(file) + reason + "$"));
    Rows rows{{"SN1"}};
    QVERIFY(!readWorkbookDataSource(file, usedSettings(), &rows));
    QCOMPARE(rows, Rows{{"SN1"}});
}

QTEST_GUILESS_MAIN(TestWorkbookDataSource)
#include "tst_workbook_data_source.moc"
