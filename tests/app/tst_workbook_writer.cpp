/*
 * Tests WorkbookWriter by saving rows and reading them back through workbook_files::readRowTexts
 * or WorkbookReader. It also checks that a failed save leaves the target folder as it was, and
 * that checkWrittenWorkbook rejects altered copies of a file the writer made. zipParts unpacks a
 * saved file through ZipArchive and ZipEntry, and writtenFileCheck_data rebuilds it with
 * xlsxMembers, replacing chosen members to make each damaged case.
 */
#include "support/workbook_files.h"
#include "workbook/workbook_reader.h"
#include "workbook/workbook_writer.h"
#include "workbook/written_workbook_check.h"
#include "workbook/zip_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(workbook_files::ZipMember)

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parts of a zip, name -> bytes.
QMap<QString, QByteArray> zipParts(const QString& path)
{
    QMap<QString, QByteArray> parts;
    ZipArchive zip;
    QString error;
    // If the archive cannot be opened, the result is an empty map.
    if (!zip.open(path, &error))
        return parts;
    // Entries are visited through firstEntry and nextEntry. An entry whose open fails is stored
    // with empty bytes, and a repeated name keeps the last entry's bytes.
    for (bool more = zip.firstEntry(); more; more = zip.nextEntry()) {
        ZipEntry entry(&zip);
        QByteArray bytes;
        char buffer[4096];
        qint64 got = 0;
        if (entry.open(1 << 30)) {
            while ((got = entry.read(buffer, sizeof buffer)) > 0)
                bytes.append(buffer, int(got));
        }
        parts.insert(zip.currentName(), bytes);
    }
    return parts;
}

} // namespace

class WorkbookWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void emptyWorkbook();
    void failedSaveKeepsTarget_data();
    void failedSaveKeepsTarget();
    void writtenFileCheck_data();
    void writtenFileCheck();

private:
    QTemporaryDir m_dir;
};

void WorkbookWriterTest::roundTrip()
{
    // GIVEN a header row and data rows with text that XML and spreadsheets
    // treat specially
    const QVector<QStringList> rows = {
        {"Chip ID", QString::fromUtf8("ID名称"), QString::fromUtf8("ID值"), QString::fromUtf8("烧写时间")},
        {"0123456789abcdef", "sn", "00012345678", "2024-05-01 08:30:00"},
        {"chip-2", "mac", "=1+1", "_x0041_ & <tag>"},
        {"chip-3", "", "tab\tand\x01" "control", " padded "},
    };
    const QString path = m_dir.filePath(QStringLiteral("round.xlsx"));
    WorkbookWriter writer(path);
    for (const QStringList& row : rows)
        QVERIFY2(writer.appendRow(row), qPrintable(writer.errorString()));

    // WHEN it is saved and read back
    QVERIFY2(writer.save(), qPrintable(writer.errorString()));
    QString error;
    const QVector<QStringList> read = workbook_files::readRowTexts(path, &error);

    // THEN every row is there, in order, each text as it was written
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(read, rows);
    // Only round.xlsx remains, so the save left no other file beside it.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"round.xlsx"});
}

void WorkbookWriterTest::emptyWorkbook()
{
    const QString path = m_dir.filePath(QStringLiteral("empty.xlsx"));
    // Saving without any rows still produces one worksheet, with an empty used range.
    WorkbookWriter writer(path);
    QVERIFY2(writer.save(), qPrintable(writer.errorString()));

    WorkbookReader reader;
    QVERIFY2(reader.open(path) && reader.openFirstWorksheet(), qPrintable(reader.errorString()));
    QCOMPARE(reader.worksheetCount(), 1);
    QVERIFY(reader.usedRange().isEmpty());
}

void WorkbookWriterTest::failedSaveKeepsTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("longText");
    QTest::addColumn<QString>("message");

    // "blocker" is a plain file, so the folder in the path cannot be written in.
    QTest::newRow("folder is a file") << "blocker/export.xlsx" << QString() << "Cannot write in folder";
    // 32768 characters is one past the limit. The error names row 2, column 1, because the long
    // text is in the second row appended.
    QTest::newRow("text over 32767 characters") << "existing.xlsx" << QString(32768, QLatin1Char('x')) << "row 2, column 1";
    // An empty message means the save must succeed. 32767 characters is the largest length that
    // passes.
    QTest::newRow("text of 32767 characters") << "existing.xlsx" << QString(32767, QLatin1Char('x')) << QString();
}

void WorkbookWriterTest::failedSaveKeepsTarget()
{
    QFETCH(QString, target);
    QFETCH(QString, longText);
    QFETCH(QString, message);

    // GIVEN a folder with an earlier export and a plain file named "blocker"
    QTemporaryDir dir;
    {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QFile existing(dir.filePath(QStringLiteral("existing.xlsx")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("earlier export");
    }
    const QString path = dir.filePath(target);

    // WHEN a workbook is written there
    WorkbookWriter writer(path);
    // && stops early, so the second appendRow is skipped if the first fails. Only the save result
    // and the error text decide the failing cases.
    const bool appended = writer.appendRow({"header"}) && writer.appendRow({longText});
    const bool saved = writer.save();

    if (message.isEmpty()) {
        // THEN (the longest text a cell holds) it replaces the earlier export
        QVERIFY2(appended && saved, qPrintable(writer.errorString()));
        QString error;
        QCOMPARE(workbook_files::readRowTexts(path, &error).value(1), QStringList{longText});
        return;
    }
    // THEN it fails with a reason, and the folder is as it was
    QVERIFY(!saved);
    QVERIFY2(writer.errorString().contains(message), qPrintable(writer.errorString()));
    // Only the two files made before remain, and the earlier export's bytes are unchanged, so
    // nothing was left half written.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"blocker", "existing.xlsx"}));
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("existing.xlsx"))), QByteArray("earlier export"));
}

void WorkbookWriterTest::writtenFileCheck_data()
{
    QTest::addColumn<QVector<workbook_files::ZipMember>>("members");
    QTest::addColumn<QString>("message"); // empty: the file passes

    // the parts of a workbook that the writer made: rows 1 to 3 hold text
    const QString written = m_dir.filePath(QStringLiteral("written.xlsx"));
    WorkbookWriter writer(written);
    QVERIFY(writer.appendRow({"Chip ID", "ID名称"}) && writer.appendRow({"c1", "sn"}) && writer.appendRow({"c2", "sn"}));
    QVERIFY2(writer.save(), qPrintable(writer.errorString()));
    const QMap<QString, QByteArray> parts = zipParts(written);
    const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
    // Row 3 must be in the sheet, because the "last row lost" case cuts from it.
    QVERIFY(parts.value(sheet).contains("<row r=\"3\""));
    const auto members = [&parts](const QVector<workbook_files::ZipMember>& replaced) {
        return workbook_files::xlsxMembers(parts, replaced);
    };

    QTest::newRow("as written") << members({}) << QString();
    QTest::newRow("empty member") << members({workbook_files::storedMember("xl/styles.xml", "")}) << "xl/styles.xml is empty";
    workbook_files::ZipMember changed = workbook_files::storedMember(sheet, parts.value(sheet));
    // The text changes after storedMember built the member, and "c2" and "c3" have the same
    // length. The check is expected to report a checksum mismatch.
    changed.data.replace("c2", "c3");
    QTest::newRow("checksum") << members({changed}) << "checksum does not match";
    QByteArray lastRowLost = parts.value(sheet);
    // Everything from row 3 up to </sheetData> is removed. The sheet stays well formed but holds 2
    // rows where the check expects 3.
    lastRowLost.remove(lastRowLost.indexOf("<row r=\"3\""), lastRowLost.indexOf("</sheetData>") - lastRowLost.indexOf("<row r=\"3\""));
    QTest::newRow("last row lost") << members({workbook_files::storedMember(sheet, lastRowLost)}) << "holds 2 of 3 rows";
    // The sheet is cut just before </sheetData>, so its closing tags are missing.
    const QByteArray cut = parts.value(sheet).left(parts.value(sheet).indexOf("</sheetData>"));
    QTest::newRow("sheet cut short") << members({workbook_files::storedMember(sheet, cut)}) << "incomplete";
    QVector<workbook_files::ZipMember> noTypes = members({});
    noTypes.removeFirst(); // [Content_Types].xml
    QTest::newRow("member missing") << noTypes << "lacks [Content_Types].xml";
}

void WorkbookWriterTest::writtenFileCheck()
{
    QFETCH(QVector<workbook_files::ZipMember>, members);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(QStringLiteral("check.xlsx"));
    QVERIFY(workbook_files::writeZipMembers(path, members));
    QString error;
    // 3 is the number of rows the check expects. It must pass only when message is empty, and
    // every error text contains the empty string.
    QCOMPARE(checkWrittenWorkbook(path, 3, &error), message.isEmpty());
    QVERIFY2(error.contains(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(WorkbookWriterTest)
#include "tst_workbook_writer.moc"
