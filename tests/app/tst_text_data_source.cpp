// The text data source: encodings, trimming, field counts and the look-up
// of unique values in the burn records.
#include "support/data_source_fixture.h"
#include "temp_work_dir.h"
#include "text_data_source.h"

#include <QTextCodec>
#include <QtTest>

#include <memory>

using namespace data_source_fixture;

using Rows = QList<QStringList>;

// Runs readTextDataSource on files written into a temporary work folder, against the used IDs of a
// database that is reset before each test.
class TestTextDataSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rows_data();
    void rows();
    void burnedUniqueValues();
    void unreadableFileKeepsRows_data();
    void unreadableFileKeepsRows();

private:
    Rows read(const QByteArray& bytes);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestTextDataSource::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void TestTextDataSource::init()
{
    QVERIFY(m_workDir->resetDatabase());
    // Together with the reset's "sn", two used IDs are set, so every line in these tests needs
    // exactly two fields to count.
    QVERIFY(addUsedSetting("mac", false) > 0); // used IDs: sn (unique), mac
}

// Writes the bytes to data.txt and reads them back. A marker row in the result names a write or
// read failure, so the comparison shows which step failed.
Rows TestTextDataSource::read(const QByteArray& bytes)
{
    const QString path = m_workDir->filePath("data.txt");
    if (!writeFile(path, bytes))
        return {{"cannot write the file"}};
    // The "old" seed row must not survive a successful read: the result replaces the rows
    // entirely.
    Rows rows{{"old"}};
    if (!readTextDataSource(path, usedSettings(), &rows))
        return {{"read failed"}};
    return rows;
}

void TestTextDataSource::rows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("expected");

    // Latin-1 letters that GBK holds as two bytes each.
    const QString latin = QStringLiteral("SNé1,Mü\n");
    const Rows latinRow{{QStringLiteral("SNé1"), QStringLiteral("Mü")}};
    // Plain GBK bytes with no byte-order mark, so the reader has to recognise GBK by itself.
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(latin);
    QTest::newRow("blanks around values") << QByteArray("  SN1 \t,  M1  \n") << Rows{{"SN1", "M1"}};
    QTest::newRow("blank and empty lines skipped")
        << QByteArray("\n   \nSN1,M1\n\t\nSN2,M2") << Rows{{"SN1", "M1"}, {"SN2", "M2"}};
    QTest::newRow("wrong field counts skipped")
        << QByteArray("SN1\nSN2,M2,X\nSN3,M3\n,\n") << Rows{{"SN3", "M3"}, {"", ""}};
    QTest::newRow("empty fields kept") << QByteArray("SN1,\n , M2\n") << Rows{{"SN1", ""}, {"", "M2"}};
    QTest::newRow("CRLF lines") << QByteArray("SN1,M1\r\nSN2,M2\r\n") << Rows{{"SN1", "M1"}, {"SN2", "M2"}};
    QTest::newRow("GBK text") << gbk << latinRow;
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF") + latin.toUtf8() << latinRow;
    QTest::newRow("UTF-16LE byte-order mark")
        << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(latin.utf16()), latin.size() * 2)
        << latinRow;
    // Values the chip cannot take as their text skip their line.
    QTest::newRow("outside Latin-1 skipped")
        << QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("序列号1,M1\nSN2,M2\n")) << Rows{{"SN2", "M2"}};
    QTest::newRow("NUL skipped") << QByteArray("SN1,M") + '\0' + QByteArray("1\nSN2,M2\n") << Rows{{"SN2", "M2"}};
    QTest::newRow("control character skipped") << QByteArray("SN\x7f" "1,M1\nSN2,M2\n") << Rows{{"SN2", "M2"}};
    // 255 bytes is the longest value kept; one byte more drops the whole line.
    QTest::newRow("255 bytes kept, 256 skipped")
        << QByteArray(255, 'A') + ",M1\n" + QByteArray(256, 'B') + ",M2\n" << Rows{{QString(255, 'A'), "M1"}};
    // Reading an empty file succeeds and clears the seed row.
    QTest::newRow("empty file") << QByteArray() << Rows{};
    // Repeats within the file are not checked; only burned values are.
    QTest::newRow("same unique value twice kept")
        << QByteArray("SN1,M1\nSN1,M2\n") << Rows{{"SN1", "M1"}, {"SN1", "M2"}};
}

void TestTextDataSource::rows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, expected);
    QCOMPARE(read(bytes), expected);
}

void TestTextDataSource::burnedUniqueValues()
{
    // GIVEN "SN2" burned as sn, "M1" burned as mac (not unique), "SN3"
    // recorded under another ID's name
    QVERIFY(addRecord("sn", "SN2"));
    QVERIFY(addRecord("mac", "M1"));
    // "SN3" is burned under "mac", which is not unique, so it is never looked up and its line
    // stays.
    QVERIFY(addRecord("mac", "SN3"));
    // THEN only the line with the burned unique value goes; the look-up
    // sees the trimmed value
    QCOMPARE(read("SN1,M1\n  SN2  ,M2\nSN3,M3\n"), (Rows{{"SN1", "M1"}, {"SN3", "M3"}}));
}

void TestTextDataSource::unreadableFileKeepsRows_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "missing.txt";
    QTest::newRow("a folder") << "folder";
}

void TestTextDataSource::unreadableFileKeepsRows()
{
    QFETCH(QString, name);
    // Made for every row, so "folder" names a directory that cannot be opened as a file.
    QVERIFY(QDir(m_workDir->path()).mkpath("folder"));
    const QString path = m_workDir->filePath(name);
    Rows rows{{"SN1", "M1"}};
    // The read must log this critical line; if it does not, the test fails.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Can not open file: \"%1\"").arg(path)));
    QVERIFY(!readTextDataSource(path, usedSettings(), &rows));
    // A failed read leaves the caller's rows as they were, whereas a successful read replaces
    // them.
    QCOMPARE(rows, (Rows{{"SN1", "M1"}}));
}

QTEST_GUILESS_MAIN(TestTextDataSource)
#include "tst_text_data_source.moc"
