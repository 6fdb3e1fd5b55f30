/*
 * Tests WorkbookReader on several kinds of input: .xlsx files built here through workbook_files,
 * samples written by libxlsxwriter and openpyxl, and LibreOffice fixtures saved as .xlsx and as
 * .xls. Each test calls the reader in the same order: open the path, then openFirstWorksheet, then
 * readRow until it returns false, and then checks usedRange, hasError, errorString or warnings.
 * Data-driven cases cover cell value types, cells and rows that carry no reference, damaged and
 * refused files whose error must name the fault, a file that shrinks during reading, and a sheet
 * that reaches the last possible row. Every file goes into the one QTemporaryDir that all slots
 * share.
 */
#include "support/workbook_files.h"
#include "workbook/workbook_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(WorksheetRange)

namespace {

// FUSETTA_FIXTURES_DIR comes from the build. It names the folder that holds the
// workbook_libreoffice and workbook_encrypted fixtures.
const QString kFixtures = QStringLiteral(FUSETTA_FIXTURES_DIR);

// readRow returns false both at the end of the sheet and on an error, so each caller checks
// hasError afterwards to tell the two apart. One WorksheetRow is reused and copied into the vector
// on each pass.
QVector<WorksheetRow> readAllRows(WorkbookReader& reader)
{
    QVector<WorksheetRow> rows;
    WorksheetRow row;
    while (reader.readRow(&row))
        rows.append(row);
    return rows;
}

// Only the first occurrence is replaced. The result is empty when from does not occur. Here from
// and to have the same length, so the file's size and offsets stay the same and only the content
// differs.
QByteArray textAfterChange(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    const int at = bytes.indexOf(from);
    return at < 0 ? QByteArray() : bytes.replace(at, from.size(), to);
}

} // namespace

class WorkbookReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void cellTypes_data();
    void cellTypes();
    void cellPositions();
    void producers_data();
    void producers();
    void libreOfficeFixtures_data();
    void libreOfficeFixtures();
    void errors_data();
    void errors();
    void fileChangesWhileRead();
    void largestSheet();
    void workbookWithoutWorksheets();

private:
    // QTemporaryDir removes its folder when the test object is destroyed. Files are named after
    // the data tag or the case, so cases don't overwrite each other.
    QTemporaryDir m_dir;
};

// Each case gives the XML of cell A1, the <si> items of the shared-string table, and the expected
// QVariant. The test compares the type as well as the value.
void WorkbookReaderTest::cellTypes_data()
{
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<QByteArray>("sharedStrings");
    QTest::addColumn<QVariant>("expected");

    // These are shared strings 0, 1 and 2. String 1 joins its runs "ri" and "ch " into "rich " and
    // leaves out the rPh run's text. String 2 reads _x000D_ as a carriage return and _x005F_ as an
    // underscore, so the literal "_x0041_" survives.
    const QByteArray strings = "<si><t>plain</t></si>"
                               "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r>"
                               "<rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh></si>"
                               "<si><t>a_x000D_b_x005F_x0041_</t></si>";
    QTest::newRow("shared string") << QByteArray("<c r=\"A1\" t=\"s\"><v>0</v></c>") << strings << QVariant("plain");
    QTest::newRow("rich-text runs") << QByteArray("<c r=\"A1\" t=\"s\"><v>1</v></c>") << strings << QVariant("rich ");
    QTest::newRow("escapes") << QByteArray("<c r=\"A1\" t=\"s\"><v>2</v></c>") << strings << QVariant("a\rb_x0041_");
    QTest::newRow("inline string") << QByteArray("<c r=\"A1\" t=\"inlineStr\"><is><t>in_x0009_line</t></is></c>")
                                   << QByteArray() << QVariant("in\tline");
    QTest::newRow("inline rich text") << QByteArray("<c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c>")
                                      << QByteArray() << QVariant("ab");
    // A number cell with no t attribute comes back as a double even when it is whole.
    QTest::newRow("whole number") << QByteArray("<c r=\"A1\"><v>12345678</v></c>") << QByteArray() << QVariant(12345678.0);
    QTest::newRow("fraction") << QByteArray("<c r=\"A1\" t=\"n\"><v>1.5</v></c>") << QByteArray() << QVariant(1.5);
    QTest::newRow("boolean") << QByteArray("<c r=\"A1\" t=\"b\"><v>1</v></c>") << QByteArray() << QVariant(true);
    // A formula cell gives its cached <v> value, not the formula. B1 holds 42 so the formulas have
    // something to refer to.
    QTest::newRow("formula number") << QByteArray("<c r=\"A1\"><f>B1*2</f><v>84</v></c>") << QByteArray() << QVariant(84.0);
    QTest::newRow("formula text") << QByteArray("<c r=\"A1\" t=\"str\"><f>\"x\"&amp;B1</f><v>x42</v></c>")
                                  << QByteArray() << QVariant("x42");
    QTest::newRow("error") << QByteArray("<c r=\"A1\" t=\"e\"><v>#DIV/0!</v></c>") << QByteArray() << QVariant("#DIV/0!");
}

// The file name comes from currentDataTag, so each case writes and reads its own workbook.
void WorkbookReaderTest::cellTypes()
{
    QFETCH(QByteArray, cell);
    QFETCH(QByteArray, sharedStrings);
    QFETCH(QVariant, expected);

    // GIVEN a sheet whose A1 is the cell, and a value in B1 for formulas
    const QString path = m_dir.filePath(QStringLiteral("%1.xlsx").arg(QTest::currentDataTag()));
    const QByteArray sheet = "<row r=\"1\">" + cell + "<c r=\"B1\"><v>42</v></c></row>";
    QVERIFY(workbook_files::writeZip(path, workbook_files::xlsxParts(sheet, sharedStrings)));

    // WHEN it is read
    WorkbookReader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.errorString()));
    QVERIFY2(reader.openFirstWorksheet(), qPrintable(reader.errorString()));
    WorksheetRow row;
    QVERIFY(reader.readRow(&row));

    // THEN A1 has the value and the type the automation would give
    QCOMPARE(row.number, 1);
    // QVariant equality can convert between types, so the type is checked on its own first. This
    // catches a number coming back as text, or a bool coming back as a number.
    QCOMPARE(row.cell(1).userType(), expected.userType());
    QCOMPARE(row.cell(1), expected);
    // The sheet holds only row 1, so a second readRow returns false. hasError being false shows
    // that this is the normal end.
    QVERIFY(!reader.readRow(&row));
    QVERIFY(!reader.hasError());
}

// A row without r becomes row 1, and a cell without r takes the column after the one before it, so
// the second cell is B1 and the cell after C4 is D4. F4 has a formula but no cached value, and H9
// is styled but empty. Neither has a value, so neither widens the range, and row 9 yields no row
// at all.
void WorkbookReaderTest::cellPositions()
{
    // GIVEN cells and rows without references, a formatted empty cell far
    // away and a formula cell without a cached value
    const QByteArray sheet = "<row><c><v>1</v></c><c><v>2</v></c></row>"
                             "<row r=\"4\"><c r=\"C4\"><v>3</v></c><c><v>4</v></c><c r=\"F4\"><f>A1</f></c></row>"
                             "<row r=\"9\"><c r=\"H9\" s=\"1\"/></row>";
    const QString path = m_dir.filePath(QStringLiteral("positions.xlsx"));
    QVERIFY(workbook_files::writeZip(path, workbook_files::xlsxParts(sheet, {}, true)));

    WorkbookReader reader;
    QVERIFY2(reader.open(path) && reader.openFirstWorksheet(), qPrintable(reader.errorString()));

    // THEN cells follow their predecessors, and only cells with a value count
    const WorksheetRange range = reader.usedRange();
    QCOMPARE(range.firstRow, 1);
    QCOMPARE(range.firstColumn, 1);
    // Four rows span rows 1 to 4, including the empty rows 2 and 3. Four columns span A to D,
    // because F4 and H9 don't count.
    QCOMPARE(range.rowCount, 4);
    QCOMPARE(range.columnCount, 4);
    const QVector<WorksheetRow> rows = readAllRows(reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].number, 1);
    QCOMPARE(rows[0].cells, (QVector<QVariant>{1.0, 2.0}));
    QCOMPARE(rows[1].number, 4);
    // cells is indexed from column A. C4 therefore sits at index 2, after two invalid QVariants.
    // cell(n) counts from 1, as cell(1) for A1 shows.
    QCOMPARE(rows[1].cells, (QVector<QVariant>{QVariant(), QVariant(), 3.0, 4.0}));
}

// The constant_memory case writes the same sample through libxlsxwriter with its second argument
// set to true.
void WorkbookReaderTest::producers_data()
{
    QTest::addColumn<QString>("producer");
    QTest::newRow("libxlsxwriter") << QStringLiteral("libxlsxwriter");
    QTest::newRow("libxlsxwriter constant_memory") << QStringLiteral("constant_memory");
    QTest::newRow("openpyxl") << QStringLiteral("openpyxl");
}

void WorkbookReaderTest::producers()
{
    QFETCH(QString, producer);

    // GIVEN the same sample written by each producer (each writes differently)
    const QString path = m_dir.filePath(producer + QStringLiteral(".xlsx"));
    // Writing with openpyxl can fail and report why. The case is then skipped, not failed.
    if (producer == QLatin1String("openpyxl")) {
        QString reason;
        if (!workbook_files::writeSampleWithOpenpyxl(path, &reason))
            QSKIP(qPrintable(reason));
    } else {
        QVERIFY(workbook_files::writeSampleWithLibxlsxwriter(path, producer == QLatin1String("constant_memory")));
    }

    WorkbookReader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.errorString()));
    // The sample holds two worksheets, and only the first is read.
    QCOMPARE(reader.worksheetCount(), 2);
    QVERIFY2(reader.openFirstWorksheet(), qPrintable(reader.errorString()));

    // THEN the used range starts at B2, and the cells are addressed from A1
    const WorksheetRange range = reader.usedRange();
    // The range is B2:D4, but row 3 has no cell with a value, so only rows 2 and 4 come back.
    // Their cells start at column A, so index 0 is empty.
    QCOMPARE(range.firstRow, 2);
    QCOMPARE(range.firstColumn, 2);
    QCOMPARE(range.rowCount, 3);
    QCOMPARE(range.columnCount, 3);
    const QVector<WorksheetRow> rows = readAllRows(reader);
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].number, 2);
    QCOMPARE(rows[0].cells, (QVector<QVariant>{QVariant(), "SN0001", 12345678.0, 1.5}));
    QCOMPARE(rows[1].number, 4);
    QCOMPARE(rows[1].cells, (QVector<QVariant>{QVariant(), QString::fromUtf8("中文值"), QVariant(), "tail"}));
}

// One workbook is saved in both formats and then stored under matching and swapped extensions. The
// swapped cases expect the same results as their contents, so the reader must pick the format from
// the bytes, not from the name.
void WorkbookReaderTest::libreOfficeFixtures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("savedAs");
    QTest::addColumn<bool>("formulasRead");
    QTest::addColumn<QString>("warning"); // the one warning expected, if any

    QFile xlsxFile(kFixtures + QStringLiteral("/workbook_libreoffice.xlsx"));
    QFile xlsFile(kFixtures + QStringLiteral("/workbook_libreoffice.xls"));
    QVERIFY(xlsxFile.open(QIODevice::ReadOnly) && xlsFile.open(QIODevice::ReadOnly));
    const QByteArray xlsx = xlsxFile.readAll();
    const QByteArray xls = xlsFile.readAll();
    // The same .xls with the records of its two formula cells (C3 and C5)
    // given a type that no reader knows: those cells are then simply empty.
    QByteArray xlsWithoutFormulas = xls;
    // Each byte sequence must be found (at > 0), and then its first two bytes are overwritten.
    for (const QByteArray& formula : {QByteArray::fromHex("06001f0002000200"), QByteArray::fromHex("0600200004000200")}) {
        const int at = xlsWithoutFormulas.indexOf(formula);
        QVERIFY(at > 0);
        xlsWithoutFormulas[at] = char(0xC0);
        xlsWithoutFormulas[at + 1] = char(0x01);
    }

    QTest::newRow("xlsx") << xlsx << "a.xlsx" << true << QString();
    QTest::newRow("xls") << xls << "a.xls" << false << "2 formula cells";
    QTest::newRow("xlsx named .xls") << xlsx << "renamed.xls" << true << QString();
    QTest::newRow("xls named .xlsx") << xls << "renamed.xlsx" << false << "2 formula cells";
    // No warning is expected because no formula cell remains.
    QTest::newRow("xls without formulas") << xlsWithoutFormulas << "plain.xls" << false << QString();
}

void WorkbookReaderTest::libreOfficeFixtures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, savedAs);
    QFETCH(bool, formulasRead);
    QFETCH(QString, warning);

    // GIVEN the workbook made by the office program, under the name given
    const QString path = m_dir.filePath(savedAs);
    // The bytes are written under the savedAs name, which decides the extension the reader sees.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    WorkbookReader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.errorString()));
    QCOMPARE(reader.worksheetCount(), 2);
    QVERIFY2(reader.openFirstWorksheet(), qPrintable(reader.errorString()));

    // rows first, then the range gathered on the way (one pass)
    const QVector<WorksheetRow> rows = readAllRows(reader);
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    const WorksheetRange range = reader.usedRange();
    // Rows 2 to 5 are in the range, but row 4 holds no value, so three rows come back. The columns
    // run from A to D.
    QCOMPARE(range.firstRow, 2);
    QCOMPARE(range.firstColumn, 1);
    QCOMPARE(range.rowCount, 4);
    QCOMPARE(range.columnCount, 4);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].number, 2);
    QCOMPARE(rows[0].cells, (QVector<QVariant>{"SN0001", 12345678.0, 1.5, "rich"}));
    QCOMPARE(rows[1].number, 3);
    QCOMPARE(rows[1].cell(1), QVariant(QString::fromUtf8("中文值")));
    QCOMPARE(rows[1].cell(2).toString(), QStringLiteral("1")); // the office stores TRUE as the number 1
    QCOMPARE(rows[2].number, 5);
    QCOMPARE(rows[2].cell(1), QVariant("gap"));
    // B5 lies inside the row's span but is empty, so it is an invalid QVariant rather than an
    // empty string.
    QVERIFY(!rows[2].cell(2).isValid());
    // When formulas are read, the cached results come through: a number in C3 and text in C5.
    if (formulasRead) {
        QCOMPARE(rows[1].cell(3), QVariant(24691356.0));
        QCOMPARE(rows[2].cell(3), QVariant("xgap"));
    } else {
        // .xls formula results cannot be read: they come empty
        QVERIFY(!rows[1].cell(3).isValid());
        QVERIFY(!rows[2].cell(3).isValid());
    }
    // THEN a warning names the formula cells, and only they warrant one
    if (warning.isEmpty()) {
        QCOMPARE(reader.warnings(), QStringList());
    } else {
        QCOMPARE(reader.warnings().size(), 1);
        QVERIFY2(reader.warnings().first().contains(warning), qPrintable(reader.warnings().first()));
    }
}

// An empty name means no file is written. opens says whether open() itself succeeds, or the error
// only appears at openFirstWorksheet or readRow. message must appear in errorString.
void WorkbookReaderTest::errors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("message");

    const QByteArray sample = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c></row>";
    const QByteArray strings = "<si><t>value</t></si>";
    // Each zip is first written under a "made-" name and read back as bytes. errors() then writes
    // those bytes under the case's own name, and the prefix keeps the two files from colliding,
    // for example for broken.xlsx.
    auto zipBytes = [this](const QString& name, const QMap<QString, QByteArray>& parts) {
        const QString path = m_dir.filePath(QStringLiteral("made-") + name);
        workbook_files::writeZip(path, parts);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };
    const QByteArray good = zipBytes("good.xlsx", workbook_files::xlsxParts(sample, strings));
    QFile encrypted(kFixtures + QStringLiteral("/workbook_encrypted.xls"));
    QVERIFY(encrypted.open(QIODevice::ReadOnly));

    QTest::newRow("missing file") << "" << QByteArray() << false << "does not exist";
    QTest::newRow("empty file") << "empty.xlsx" << QByteArray("") << false << "not a workbook";
    QTest::newRow("text file") << "list.xlsx" << QByteArray("SN0001,1\nSN0002,2\n") << false << "not a workbook";
    // Half of a valid zip keeps the start but loses the central directory at the end, so open()
    // fails.
    QTest::newRow("truncated zip") << "truncated.xlsx" << good.left(good.size() / 2) << false << "damaged";
    QTest::newRow("zip without workbook")
        << "other.xlsx" << zipBytes("other.zip", {{"hello.txt", "hello"}}) << false << "no workbook part";
    // open() still succeeds here. The damage only shows when the sheet's data is read.
    QTest::newRow("changed byte in sheet")
        << "changed.xlsx" << textAfterChange(good, "<v>42</v>", "<v>43</v>") << true << "damaged";
    auto brokenSheet = workbook_files::xlsxParts(sample, strings);
    // Dropping the last 20 bytes leaves the sheet XML unclosed. opens is true, so the sheet is
    // parsed only while rows are read. The shared strings case below has opens false, so that
    // table is parsed during open().
    brokenSheet["xl/worksheets/sheet1.xml"].chop(20);
    QTest::newRow("broken sheet XML") << "broken.xlsx" << zipBytes("broken.xlsx", brokenSheet) << true << "broken XML";
    QTest::newRow("broken shared strings")
        << "strings.xlsx" << zipBytes("strings.xlsx", workbook_files::xlsxParts(sample, "<si><t>open")) << false
        << "broken XML";
    QTest::newRow("mismatched end tag")
        << "tags.xlsx" << zipBytes("tags.xlsx", workbook_files::xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1</c></v></row>"))
        << true << "does not match";
    // The document type declaration sits in _rels/.rels, and open() refuses it.
    QTest::newRow("document type declaration")
        << "dtd.xlsx"
        << zipBytes("dtd.xlsx", {{"_rels/.rels", "<!DOCTYPE r [<!ENTITY a \"aaaa\">]><Relationships/>"}}) << false
        << "document type";
    QTest::newRow("descending rows")
        << "descending.xlsx"
        << zipBytes("descending.xlsx", workbook_files::xlsxParts("<row r=\"5\"><c r=\"A5\"><v>1</v></c></row>"
                                                                 "<row r=\"3\"><c r=\"A3\"><v>2</v></c></row>"))
        << true << "row 3 follows row 5";
    // 1048577 is one row past 1048576, the last row that largestSheet reads without error.
    QTest::newRow("row past the last row")
        << "past.xlsx"
        << zipBytes("past.xlsx", workbook_files::xlsxParts("<row r=\"1048577\"><c r=\"A1\"><v>1</v></c></row>"))
        << true << "out of range";
    // 32768 characters is one more than the 32767 the message names.
    QTest::newRow("cell text too long")
        << "long.xlsx"
        << zipBytes("long.xlsx", workbook_files::xlsxParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>"
                                                           + QByteArray(32768, 'x') + "</t></is></c></row>"))
        << true << "more than 32767 characters";
    // An empty table means the sheet's index 0 points at no shared string.
    QTest::newRow("missing shared string")
        << "index.xlsx" << zipBytes("index.xlsx", workbook_files::xlsxParts(sample, "")) << true << "shared string 0";
    // A column of four letters is rejected as a cell reference.
    QTest::newRow("bad cell reference")
        << "ref.xlsx" << zipBytes("ref.xlsx", workbook_files::xlsxParts("<row r=\"1\"><c r=\"ZZZZ1\"><v>1</v></c></row>"))
        << true << "cell reference";
    QTest::newRow("encrypted xls") << "encrypted.xls" << encrypted.readAll() << false << "password-protected";
}

void WorkbookReaderTest::errors()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, opens);
    QFETCH(QString, message);

    // In the missing-file case no file is created, so missing.xlsx never exists.
    const QString path = m_dir.filePath(name.isEmpty() ? QStringLiteral("missing.xlsx") : name);
    if (!name.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // WHEN the workbook is read as far as it goes
    WorkbookReader reader;
    const bool opened = reader.open(path);
    QCOMPARE(opened, opens);
    // Rows are read only if both open steps succeed. Either way the error must have been recorded
    // by the end.
    if (opened && reader.openFirstWorksheet())
        readAllRows(reader);

    // THEN it ends with an error that names the fault, never an empty success
    QVERIFY(reader.hasError());
    QVERIFY2(reader.errorString().contains(message), qPrintable(reader.errorString()));
    WorksheetRow row;
    // Once an error is recorded, readRow keeps returning false.
    QVERIFY(!reader.readRow(&row));
}

// A workbook that shrinks on the disk while its rows are read (saved over,
// or on a drive that went away) ends with an error, never a hang.
void WorkbookReaderTest::fileChangesWhileRead()
{
    // 50000 rows make the sheet large enough that most of it is still unread after the first row.
    QByteArray sheet;
    for (int r = 1; r <= 50000; ++r)
        sheet += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%1</v></c></row>").arg(r).toLatin1();
    const QString path = m_dir.filePath(QStringLiteral("shrinking.xlsx"));
    QVERIFY(workbook_files::writeZip(path, workbook_files::xlsxParts(sheet)));

    WorkbookReader reader;
    QVERIFY2(reader.open(path) && reader.openFirstWorksheet(), qPrintable(reader.errorString()));
    WorksheetRow row;
    QVERIFY(reader.readRow(&row));
    // Cutting the file to half its size while the reader is partway through is like a file that
    // was saved over or a drive that went away.
    QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
    const QVector<WorksheetRow> rest = readAllRows(reader);

    // Fewer than the 49999 remaining rows shows that reading stopped before the end, and the error
    // says why.
    QVERIFY(rest.size() < 49999);
    QVERIFY(reader.hasError());
    QVERIFY2(reader.errorString().contains(QLatin1String("could not be read to the end")), qPrintable(reader.errorString()));
}

// Rows up to the last one a sheet can have are read.
void WorkbookReaderTest::largestSheet()
{
    workbook_files::DeflatedBytes sheet;
    sheet.append("<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                 "<sheetData>");
    // Rows are gathered in chunks of just over 1 MiB before each append, and the last chunk is
    // flushed at row 1048576, so the text of the whole sheet is never held at once.
    QByteArray rows;
    for (int r = 1; r <= 1048576; ++r) {
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"B" + QByteArray::number(r) + "\"><v>" + QByteArray::number(r)
            + "</v></c></row>";
        if (rows.size() > (1 << 20) || r == 1048576) {
            sheet.append(rows);
            rows.clear();
        }
    }
    sheet.append("</sheetData></worksheet>");
    const QString path = m_dir.filePath(QStringLiteral("largest.xlsx"));
    QVERIFY(workbook_files::writeZipMembers(
        path, workbook_files::xlsxMembers(workbook_files::xlsxParts(""), {sheet.finish("xl/worksheets/sheet1.xml")})));

    WorkbookReader reader;
    QVERIFY2(reader.open(path) && reader.openFirstWorksheet(), qPrintable(reader.errorString()));
    WorksheetRow row;
    int count = 0;
    // When readRow returns false it leaves row holding the last row read, which the checks below
    // rely on.
    while (reader.readRow(&row))
        ++count;
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(count, 1048576);
    QCOMPARE(row.number, 1048576);
    QCOMPARE(row.cell(2), QVariant(1048576.0));
    const WorksheetRange range = reader.usedRange();
    QCOMPARE(range.firstRow, 1);
    QCOMPARE(range.rowCount, 1048576);
    // Every cell is in column B, so the range starts at column 2 and is one column wide.
    QCOMPARE(range.firstColumn, 2);
    QCOMPARE(range.columnCount, 1);
}

void WorkbookReaderTest::workbookWithoutWorksheets()
{
    // workbook.xml is swapped for one whose <sheets> list is empty.
    auto parts = workbook_files::xlsxParts("");
    parts["xl/workbook.xml"] = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>";
    const QString path = m_dir.filePath(QStringLiteral("nosheets.xlsx"));
    QVERIFY(workbook_files::writeZip(path, parts));

    WorkbookReader reader;
    // open() succeeds, and the failure only comes at openFirstWorksheet.
    QVERIFY2(reader.open(path), qPrintable(reader.errorString()));
    QCOMPARE(reader.worksheetCount(), 0);
    QVERIFY(!reader.openFirstWorksheet());
    QVERIFY(reader.errorString().contains(QLatin1String("no worksheet")));
}

QTEST_GUILESS_MAIN(WorkbookReaderTest)
#include "tst_workbook_reader.moc"
