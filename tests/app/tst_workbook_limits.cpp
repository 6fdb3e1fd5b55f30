// Damaged and hostile .xlsx workbooks at the workbook data source: each
// ends with the reader's error as a critical message and leaves the pending
// rows as they were, never a hang, and within an address-space limit that
// a reader keeping what the file claims would pass. The files are small;
// the headers of most claim gigabytes.
#include "support/data_source_fixture.h"
#include "support/workbook_files.h"
#include "temp_work_dir.h"
#include "workbook_data_source.h"

#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>

using namespace workbook_files;

Q_DECLARE_METATYPE(ZipMember)

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizers reserve terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

const QString kSheet = QStringLiteral("xl/worksheets/sheet1.xml");
const QByteArray kSheetHead = "<?xml version=\"1.0\"?><worksheet "
                              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const QByteArray kSheetTail = "</sheetData></worksheet>";

QByteArray rows(int first, int last)
{
    QByteArray xml;
    for (int r = first; r <= last; ++r)
        xml += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r)
            + "\" t=\"inlineStr\"><is><t>SN" + QByteArray::number(r) + "</t></is></c></row>";
    return xml;
}

// A part of head, then unit count times, then tail, deflated.
ZipMember repeatedPart(const QString& name, const QByteArray& head, const QByteArray& unit, qint64 count,
                       const QByteArray& tail)
{
    DeflatedBytes bytes;
    bytes.append(head);
    bytes.appendRepeated(unit, count);
    bytes.append(tail);
    return bytes.finish(name);
}

// Repeats of unit that make about 3.9 GiB, short of what 32-bit zip
// headers can state.
qint64 gigabytesOf(const QByteArray& unit)
{
    return (qint64(39) << 27) / unit.size();
}

QByteArray repeatedText(const QByteArray& text, int bytes)
{
    QByteArray out;
    while (out.size() + text.size() <= bytes)
        out += text;
    return out;
}

// Virtual memory of this process now (the first field of /proc/self/statm).
qint64 addressSpaceInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

QStringList g_criticals;

void collectCriticals(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg)
        g_criticals << message;
}

} // namespace

class WorkbookLimitsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void hostileWorkbooks_data();
    void hostileWorkbooks();

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void WorkbookLimitsTest::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    QVERIFY(m_workDir->resetDatabase());
    data_source_fixture::usedSettings(); // the database is open before the limit
    if (kSanitized) {
        qInfo("Built with a sanitizer: no address-space limit");
        return;
    }
    // 3 GiB more than now: the sheet and strings limits keep well inside
    // it, every file here claims more.
    const qint64 inUse = addressSpaceInUse();
    QVERIFY(inUse > 0);
    const rlimit limit{rlim_t(inUse + (qint64(3) << 30)), rlim_t(inUse + (qint64(3) << 30))};
    QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
}

void WorkbookLimitsTest::init()
{
    QVERIFY(m_workDir->resetDatabase());
}

void WorkbookLimitsTest::hostileWorkbooks_data()
{
    QTest::addColumn<QVector<ZipMember>>("members");
    QTest::addColumn<bool>("lastAfterDirectory");
    QTest::addColumn<QString>("reason"); // in the reader's error

    const auto parts = xlsxParts("", "<si><t>SN1</t></si>");

    ZipMember shortSheet = deflatedMember(kSheet, kSheetHead + rows(1, 20) + kSheetTail);
    shortSheet.statedSize += 4096;
    QTest::newRow("zip entry shorter than stated") << xlsxMembers(parts, {shortSheet}) << false
                                                   << "ends after";

    // The sheet's data stands last in the file and is stated 1 MiB longer:
    // reading it fails part-way, as on a drive that went away.
    ZipMember cutSheet = storedMember(kSheet, kSheetHead + rows(1, 400));
    cutSheet.statedSize = cutSheet.statedDataSize = quint32(cutSheet.data.size() + (1 << 20));
    QTest::newRow("read fails part-way") << xlsxMembers(parts, {cutSheet}) << true
                                         << "could not be read to the end";

    const QByteArray sameRow = repeatedText(rows(1, 1), 1 << 20);
    QTest::newRow("repeated row numbers")
        << xlsxMembers(parts, {repeatedPart(kSheet, kSheetHead, sameRow, gigabytesOf(sameRow), kSheetTail)}) << false
        << "row 1 follows row 1";

    // 600 MiB of strings that claim 3.75 GiB: past the limit either way
    const QByteArray strings = repeatedText("<si><t>SN" + QByteArray(4000, '7') + "</t></si>", 1 << 20);
    ZipMember manyStrings = repeatedPart("xl/sharedStrings.xml", "<sst>", strings, 600, "</sst>");
    manyStrings.statedSize = 0xF0000000;
    QTest::newRow("huge shared-string table") << xlsxMembers(parts, {manyStrings}) << false
        << "its part xl/sharedStrings.xml holds more than 512 MiB once decompressed, more than the program reads";

    const QByteArray nesting = repeatedText("<x>", 1 << 20);
    QTest::newRow("deep nesting")
        << xlsxMembers(parts, {repeatedPart(kSheet, kSheetHead + "<row r=\"1\"><c r=\"A1\"><v>", nesting,
                                            gigabytesOf(nesting), "")})
        << false << "nested deeper than 64";

    // Text between the cells of one row: no item passes the scanner's
    // bound, the part passes 1 GiB.
    const QByteArray spaced = QByteArray((1 << 20) - 16, ' ') + "<c r=\"A1\"/>";
    QTest::newRow("sheet past its size limit")
        << xlsxMembers(parts, {repeatedPart(kSheet, kSheetHead + "<row r=\"1\">", spaced, 1100, "</row>" + kSheetTail)})
        << false << "holds more than 1 GiB once decompressed, more than the program reads";
}

void WorkbookLimitsTest::hostileWorkbooks()
{
    QFETCH(QVector<ZipMember>, members);
    QFETCH(bool, lastAfterDirectory);
    QFETCH(QString, reason);

    const QString path = m_workDir->filePath(QStringLiteral("hostile.xlsx"));
    QVERIFY(writeZipMembers(path, members, lastAfterDirectory));
    QVERIFY(QFileInfo(path).size() < (16 << 20));

    QList<QStringList> pending{{"SN1"}, {"SN2"}};
    g_criticals.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectCriticals);
    const bool read = readWorkbookDataSource(path, data_source_fixture::usedSettings(), &pending);
    qInstallMessageHandler(previous);

    QVERIFY(!read);
    QCOMPARE(pending, (QList<QStringList>{{"SN1"}, {"SN2"}}));
    QVERIFY2(!g_criticals.filter(reason).isEmpty(), qPrintable(g_criticals.join('\n')));
}

QTEST_GUILESS_MAIN(WorkbookLimitsTest)
#include "tst_workbook_limits.moc"
