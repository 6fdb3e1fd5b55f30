// The list of chips to set aside takes whatever stands in it: chips are
// added after any content, read back with the lines that are no chip ID,
// and taken off once acknowledged; what stands in the list's place instead
// of a file is named.
#include "recovery_file.h"
#include "set_aside_list.h"
#include "file_bytes.h"
#include "locked_file.h"
#include "support/without_permission_override.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using RecoveryFile::FileProblem;
using Unrecognised = QList<QPair<qint64, QString>>; // line number, shown text

// Registers the list of (line number, shown text) pairs as a metatype, so that QTest::addColumn
// and QFETCH can carry it as a column of the data tables.
Q_DECLARE_METATYPE(Unrecognised)

namespace {

// Builds UTF-16 bytes with a byte-order mark: FE FF for big-endian, FF FE for little-endian. Each
// QChar then gives two bytes, with the high byte first only when big-endian. For example, 'A'
// (0x0041) becomes 00 41 big-endian and 41 00 little-endian. Empty text gives the two-byte mark
// alone.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

// Flattens the read's unrecognised lines into plain (number, shown) pairs, so that QCOMPARE can
// print and compare them against a table column.
Unrecognised unrecognisedOf(const SetAsideList::Contents &contents)
{
    Unrecognised lines;
    for (const SetAsideList::UnrecognisedLine &line : contents.unrecognised)
        lines.append({line.number, line.shown});
    return lines;
}

} // namespace

// Runs each SetAsideList call against a list file inside a fresh temporary folder, so that no row
// sees another row's list.
class TestSetAsideList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void addToAnyList_data();
    void addToAnyList();
    void acknowledgeRemovesWhatWasCovered_data();
    void acknowledgeRemovesWhatWasCovered();
    void namesTheFirstAndCountsAll();
    void stopLeavesTheListAsItStood();
    void oddFileInTheListsPlace_data();
    void oddFileInTheListsPlace();

private:
    QString folder() const { return m_dir->path(); }
    // The list's path comes from SetAsideList itself, so the tests write and inspect the same file
    // that add, read and remove use.
    QString list() const { return SetAsideList::pathIn(m_dir->path()); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSetAsideList::init()
{
    // Runs before every test function and every data row. Replacing the pointer destroys the
    // previous QTemporaryDir, which removes its folder and anything left in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSetAsideList::addToAnyList_data()
{
    // A null QByteArray means no file is written at all. This differs from an empty but non-null
    // array, which would create an empty list.
    QTest::addColumn<QByteArray>("content"); // null: no list
    QTest::addColumn<QByteArray>("after");   // the list once NEW01 is added
    QTest::addColumn<QStringList>("chips");  // then read
    QTest::addColumn<Unrecognised>("unrecognised");

    QTest::newRow("no list") << QByteArray() << QByteArray("NEW01\r\n") << QStringList{"NEW01"} << Unrecognised{};
    // The last line has no end of its own, so add first writes CRLF to close it and then writes
    // NEW01 on a line of its own.
    QTest::newRow("last line without its end")
        << QByteArray("LISTED01\nLISTED02") << QByteArray("LISTED01\nLISTED02\r\nNEW01\r\n")
        << QStringList{"LISTED01", "LISTED02", "NEW01"} << Unrecognised{};
    // A line of only spaces is given its CRLF but is neither a chip nor reported as unrecognised.
    QTest::newRow("three-space tail") << QByteArray("LISTED01\r\n   ") << QByteArray("LISTED01\r\n   \r\nNEW01\r\n")
                                      << QStringList{"LISTED01", "NEW01"} << Unrecognised{};
    // The lengths are explicit because the NUL bytes would otherwise end the literal. The first
    // array is 10 bytes of "LISTED01\r\n" plus 3 NULs, which is 13. The second adds CRLF and
    // "NEW01\r\n", which is 22.
    QTest::newRow("NUL tail") << QByteArray("LISTED01\r\n\0\0\0", 13)
                              << QByteArray("LISTED01\r\n\0\0\0\r\nNEW01\r\n", 22) << QStringList{"LISTED01", "NEW01"}
                              << Unrecognised{};
    // A lone CR ends a line, so no extra line end is written before NEW01. Surrounding spaces are
    // trimmed from "  B ", and the repeated A is listed once.
    QTest::newRow("lone CR ends, white space, repeated chip")
        << QByteArray("A\r  B \rA\r") << QByteArray("A\r  B \rA\rNEW01\r\n") << QStringList{"A", "B", "NEW01"}
        << Unrecognised{};
    // The UTF-8 byte-order mark is kept at the front and is not read as part of the first chip.
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xEF\xBB\xBFLISTED01\r\n") << QByteArray("\xEF\xBB\xBFLISTED01\r\nNEW01\r\n")
        << QStringList{"LISTED01", "NEW01"} << Unrecognised{};
    // A list in UTF-16 takes new lines in UTF-16.
    QTest::newRow("UTF-16 LE") << utf16(QStringLiteral("LISTED01\r\n芯片\r\nLISTED02"), false)
                               << utf16(QStringLiteral("LISTED01\r\n芯片\r\nLISTED02\r\nNEW01\r\n"), false)
                               << QStringList{"LISTED01", "芯片", "LISTED02", "NEW01"} << Unrecognised{};
    // In a big-endian list the empty line between the LFs is skipped, and the appended line is
    // also written big-endian.
    QTest::newRow("UTF-16 BE") << utf16(QStringLiteral("LISTED01\n\n"), true)
                               << utf16(QStringLiteral("LISTED01\n\nNEW01\r\n"), true)
                               << QStringList{"LISTED01", "NEW01"} << Unrecognised{};
    QTest::newRow("UTF-16 LE, a unit cut in half")
        << utf16(QStringLiteral("LISTED01\r\n"), false) + '\x01'
        << utf16(QStringLiteral("LISTED01\r\n\u0001\r\nNEW01\r\n"), false) << QStringList{"LISTED01", "NEW01"}
        << Unrecognised{{2, QStringLiteral("\uFFFD")}};
    // A list holding only the big-endian mark takes NEW01 right after the mark, still in UTF-16
    // BE.
    QTest::newRow("UTF-16 BE, only the mark") << utf16(QString(), true) << utf16(QStringLiteral("NEW01\r\n"), true)
                                              << QStringList{"NEW01"} << Unrecognised{};
    // An 80-byte line of letters: 40 A then 40 B.
    const QByteArray longLine = QByteArray(40, 'A') + QByteArray(40, 'B');
    // Control characters and bytes that are not UTF-8 each show as U+FFFD. A line over 64 bytes is
    // no chip. It is shown cut to 64 characters (40 A, 24 B) followed by an ellipsis.
    QTest::newRow("control characters, not UTF-8, over 64 bytes")
        << QByteArray("LISTED01\r\n\x01\x02 bad\r\n\xC0\xAF\r\n" + longLine + "\r\n")
        << QByteArray("LISTED01\r\n\x01\x02 bad\r\n\xC0\xAF\r\n" + longLine + "\r\nNEW01\r\n")
        << QStringList{"LISTED01", "NEW01"}
        << Unrecognised{{2, "\uFFFD\uFFFD bad"},
                        {3, "\uFFFD\uFFFD"},
                        {4, QString(40, 'A') + QString(24, 'B') + QChar(0x2026)}};
    // A leading EF BB BF on a later line is ignored when matching, so both lines count as one chip
    // LISTED01.
    QTest::newRow("a chip line after U+FEFF is the same chip")
        << QByteArray("LISTED01\r\n\xEF\xBB\xBFLISTED01\r\n")
        << QByteArray("LISTED01\r\n\xEF\xBB\xBFLISTED01\r\nNEW01\r\n") << QStringList{"LISTED01", "NEW01"}
        << Unrecognised{};
    // Exactly 64 bytes is still a chip, unlike the 80-byte line above.
    QTest::newRow("a chip ID of 64 bytes") << QByteArray(64, 'C') << QByteArray(64, 'C') + "\r\nNEW01\r\n"
                                           << QStringList{QString(64, 'C'), "NEW01"} << Unrecognised{};
}

// Whatever the list holds, a chip is added after it; reading gives the chips
// and the lines that are none, and taking off what was read empties it.
void TestSetAsideList::addToAnyList()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, chips);
    QFETCH(Unrecognised, unrecognised);
    if (!content.isNull())
        QVERIFY(writeFile(list(), content));

    QString error;
    // Preset to Io, so the comparison below shows that add wrote None rather than leaving the
    // value untouched.
    FileProblem problem = FileProblem::Io;
    QVERIFY2(SetAsideList::add(folder(), {"NEW01"}, &error, &problem), qPrintable(error));
    QCOMPARE(int(problem), int(FileProblem::None));
    // The file is compared byte for byte, so the encoding, the marks and the line ends that add
    // chose are all checked.
    QCOMPARE(fileBytes(list()), after);

    SetAsideList::Contents contents;
    QVERIFY2(SetAsideList::read(folder(), &contents, &error), qPrintable(error));
    QCOMPARE(contents.chips, chips);
    QCOMPARE(unrecognisedOf(contents), unrecognised);

    // The coverage of a read made after the add spans every line, so removing it must delete the
    // file rather than leave it empty.
    QVERIFY2(SetAsideList::remove(folder(), contents.coverage, &error), qPrintable(error));
    QVERIFY(!QFile::exists(list()));
}

void TestSetAsideList::acknowledgeRemovesWhatWasCovered_data()
{
    QTest::addColumn<QByteArray>("before");      // the list when read for the start's alert
    QTest::addColumn<QByteArray>("rewritten");   // null: left alone; else what another program made of it then
    QTest::addColumn<QByteArray>("appended");    // bytes another program added after the read
    QTest::addColumn<QStringList>("added");      // chips added after the read
    QTest::addColumn<QStringList>("acknowledged"); // empty: the start's alert; else an add's alert of these chips
    QTest::addColumn<QByteArray>("after");       // null: no list left

    // An 80-byte line, longer than the 64 bytes a chip may have.
    const QByteArray chip80 = QByteArray(80, 'K');
    // 250 lines that each begin with a control character, so none of them is a chip.
    QByteArray junk;
    for (int i = 0; i < 250; ++i)
        junk += "\x01junk" + QByteArray::number(i) + "\r\n";
    // The start's alert covers every line read, recognised or not, so acknowledging it leaves no
    // list.
    QTest::newRow("250 unrecognised lines, a chip, an 80-byte chip")
        << junk + "C1\r\n" + chip80 + "\r\n" << QByteArray() << QByteArray() << QStringList{} << QStringList{}
        << QByteArray();
    // An add's alert covers only the lines of its chips. Here that is the 80-byte line, while the
    // C1 line, which nothing covered, stays.
    QTest::newRow("an add's 80-byte chip") << QByteArray("C1\r\n") << QByteArray() << QByteArray()
                                           << QStringList{QString(chip80)} << QStringList{QString(chip80)}
                                           << QByteArray("C1\r\n");
    // The read covered one C1 line. The later add wrote a second one, which stays after the
    // start's alert is acknowledged.
    QTest::newRow("the same chip added after the start's alert")
        << QByteArray("C1\r\nC2\r\n") << QByteArray() << QByteArray() << QStringList{"C1"} << QStringList{}
        << QByteArray("C1\r\n");
    // coverageOf({"C1"}) covers one C1 line. Of the two C1 lines present, one is taken off.
    QTest::newRow("the same chip added after an add's alert")
        << QByteArray("C1\r\n") << QByteArray() << QByteArray() << QStringList{"C1"} << QStringList{"C1"}
        << QByteArray("C1\r\n");
    // The line another program appended starts with FF FE. The rewritten list puts a UTF-8 mark
    // before it, so it does not begin with FF FE and is not read as UTF-16.
    QTest::newRow("kept first line starting FF FE")
        << junk << QByteArray() << QByteArray("\xFF\xFEX1\r\n") << QStringList{"C9"} << QStringList{}
        << QByteArray("\xEF\xBB\xBF\xFF\xFEX1\r\nC9\r\n");
    // A kept first line that starts with its own EF BB BF gets a second mark in front, so the line
    // keeps its own mark as text.
    QTest::newRow("kept first line starting EF BB BF")
        << QByteArray("\x01junk\r\n") << QByteArray() << QByteArray("\xEF\xBB\xBF" "C8\r\n") << QStringList{}
        << QStringList{} << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "C8\r\n");
    // The read covered "C1" even though it had no line end. The add closes that line, and only C2
    // remains.
    QTest::newRow("last line without its end, then an add")
        << QByteArray("C1") << QByteArray() << QByteArray() << QStringList{"C2"} << QStringList{}
        << QByteArray("C2\r\n");
    // The LF appended after the lone CR only completes the covered line's end, so C2 is the only
    // kept line.
    QTest::newRow("a lone CR at the end, then its LF and a chip")
        << QByteArray("C1\r") << QByteArray() << QByteArray("\nC2\r\n") << QStringList{} << QStringList{}
        << QByteArray("C2\r\n");
    // The add completes the half unit before writing C2. Everything the read covered goes, and the
    // kept line is written in UTF-8.
    QTest::newRow("UTF-16 with a unit cut in half, then an add")
        << utf16(QStringLiteral("C1\r\n"), false) + '\x01' << QByteArray() << QByteArray() << QStringList{"C2"}
        << QStringList{} << QByteArray("C2\r\n");
    // Another program completes the half unit (an LF) and adds a line: the
    // line begins after the covered bytes, and stays.
    QTest::newRow("UTF-16 with a unit cut in half, completed by another program")
        << utf16(QStringLiteral("C1\r\n"), false) + '\n' << QByteArray()
        << QByteArray(1, '\0') + utf16(QStringLiteral("C2\r\n"), false).mid(2) << QStringList{} << QStringList{}
        << QByteArray("C2\r\n");
    // Kept lines of a UTF-16 list are rewritten in UTF-8, without any mark.
    QTest::newRow("UTF-16 list: what is kept in UTF-8")
        << utf16(QStringLiteral("C1\r\n芯片\r\n"), false) << QByteArray() << QByteArray() << QStringList{"C2"}
        << QStringList{} << QByteArray("C2\r\n");
    // Another program took lines off meanwhile: the covered ones go by
    // their text, each as often as it was covered.
    QTest::newRow("rewritten since the read")
        << QByteArray("A\r\nB\r\nA\r\n\x01z\r\n") << QByteArray("D\r\nA\r\n\x01z\r\nA\r\nA\r\n") << QByteArray()
        << QStringList{} << QStringList{} << QByteArray("D\r\nA\r\n");
}

// "确定" takes off exactly the lines its alert covered: the start's alert
// every line read, whatever they hold; an add's alert the lines of the add.
// What is kept reads as it did.
void TestSetAsideList::acknowledgeRemovesWhatWasCovered()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, rewritten);
    QFETCH(QByteArray, appended);
    QFETCH(QStringList, added);
    QFETCH(QStringList, acknowledged);
    QFETCH(QByteArray, after);
    // Every row starts from a real list, which is read once to get the start alert's coverage.
    QVERIFY(writeFile(list(), before));

    SetAsideList::Contents read;
    QString error;
    QVERIFY2(SetAsideList::read(folder(), &read, &error), qPrintable(error));
    // Overwrites the whole file, as another program might between the read and the
    // acknowledgement.
    if (!rewritten.isNull())
        QVERIFY(writeFile(list(), rewritten));
    // Appends by rewriting the current bytes with the new ones after them.
    if (!appended.isEmpty())
        QVERIFY(writeFile(list(), fileBytes(list()) + appended));
    if (!added.isEmpty())
        QVERIFY2(SetAsideList::add(folder(), added, &error), qPrintable(error));
    // An empty acknowledged list stands for the start's alert and uses what the read covered.
    // Otherwise coverageOf builds an add alert's coverage from the chip IDs alone.
    const SetAsideList::Coverage covered = acknowledged.isEmpty() ? read.coverage : SetAsideList::coverageOf(acknowledged);
    QVERIFY2(SetAsideList::remove(folder(), covered, &error), qPrintable(error));
    if (after.isNull())
        QVERIFY(!QFile::exists(list()));
    else
        QCOMPARE(fileBytes(list()), after);
}

// A start's alert names the first chips and lines that are no chip, and
// counts them all, whatever their number and length.
void TestSetAsideList::namesTheFirstAndCountsAll()
{
    // A single 100000-byte line checks that length does not stop counting and is cut when shown.
    const QByteArray longLine(100000, 'L');
    QByteArray content = longLine + "\r\n";
    for (int i = 0; i < 250; ++i)
        content += "\x01" + QByteArray::number(i) + "\r\nCHIP" + QByteArray::number(i % 100) + "\r\n";
    QVERIFY(writeFile(list(), content));

    SetAsideList::Contents read;
    QString error;
    QVERIFY2(SetAsideList::read(folder(), &read, &error), qPrintable(error));
    // Only the first namedChips chips are named for the alert. The counts below still cover all of
    // them.
    QCOMPARE(read.chips.size(), SetAsideList::Contents::namedChips);
    QCOMPARE(read.chips.first(), QStringLiteral("CHIP0"));
    QCOMPARE(read.chipCount, 100);
    QCOMPARE(read.loggedChips.size(), 100); // each once
    QCOMPARE(read.loggedChips.mid(0, read.chips.size()), read.chips);
    // The long first line plus the 250 "\x01" lines gives 251.
    QCOMPARE(read.unrecognisedCount, 251);
    QCOMPARE(read.unrecognised.size(), SetAsideList::Contents::listedUnrecognisedLines);
    QCOMPARE(read.unrecognised.first().shown, QString(64, 'L') + QChar(0x2026));
    QCOMPARE(read.unrecognised.last().number, 2 * SetAsideList::Contents::listedUnrecognisedLines - 2);
    // Coverage reaches chips beyond the named ones. CHIP100 was never written, since i mod 100
    // stops at 99.
    QVERIFY(SetAsideList::covers(read.coverage, QStringLiteral("CHIP99")));
    QVERIFY(!SetAsideList::covers(read.coverage, QStringLiteral("CHIP100")));
}

// Closing stops a read or a removal of a large list between chunks; the
// list stands as it was, and no new file is left.
void TestSetAsideList::stopLeavesTheListAsItStood()
{
    QByteArray content;
    // The list is made larger than three read chunks, so that reading and removing both go through
    // several chunks.
    for (int i = 0; content.size() < 3 * RecoveryFile::readChunkBytes; ++i)
        content += "CHIP" + QByteArray::number(i) + "\r\n";
    QVERIFY(writeFile(list(), content));
    SetAsideList::Contents read;
    QString error;
    // A full, unstopped read first, to have a coverage to try removing with.
    QVERIFY2(SetAsideList::read(folder(), &read, &error), qPrintable(error));

    // The flag is already set when the calls begin, so both read and remove must give up and
    // report failure.
    const std::atomic_bool stop{true};
    SetAsideList::Contents stopped;
    QVERIFY(!SetAsideList::read(folder(), &stopped, &error, nullptr, &stop));
    QCOMPARE(error, QStringLiteral("stopped"));
    QVERIFY(!SetAsideList::remove(folder(), read.coverage, &error, nullptr, &stop));
    QCOMPARE(fileBytes(list()), content);
    // Only the list file is left in the folder, so the stopped removal left no second file behind.
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QString::fromLatin1(SetAsideList::fileName)});
}

void TestSetAsideList::oddFileInTheListsPlace_data()
{
    QTest::addColumn<QString>("kind");
    // Each problem column is a FileProblem value stored as an int.
    QTest::addColumn<int>("problem"); // of check()
    QTest::addColumn<int>("readProblem");
    QTest::addColumn<int>("addProblem");

    const int none = int(FileProblem::None);
    const int notRegular = int(FileProblem::NotRegularFile);
    const int readOnly = int(FileProblem::ReadOnly);
    QTest::newRow("no list") << "missing" << none << none << none;
    QTest::newRow("a list") << "file" << none << none << none;
    QTest::newRow("folder") << "folder" << notRegular << notRegular << notRegular;
    QTest::newRow("FIFO") << "fifo" << notRegular << notRegular << notRegular;
    QTest::newRow("socket") << "socket" << notRegular << notRegular << notRegular;
    const int link = int(FileProblem::SymbolicLink);
    QTest::newRow("symbolic link") << "link" << link << link << link;
    QTest::newRow("dangling symbolic link") << "dangling" << link << link << link;
    // Appending needs no read of the list.
    QTest::newRow("over the cap") << "large" << int(FileProblem::TooLarge) << int(FileProblem::TooLarge) << none;
    // Without read permission, check and read report Unreadable, while add reports ReadOnly.
    QTest::newRow("no read permission") << "writeOnly" << int(FileProblem::Unreadable)
                                        << int(FileProblem::Unreadable) << readOnly;
    // A read-only list or folder can still be read, but check and add report ReadOnly.
    QTest::newRow("read-only list") << "readOnly" << readOnly << none << readOnly;
    QTest::newRow("read-only folder") << "readOnlyFolder" << readOnly << none << readOnly;
}

// What check() names is what stops read() or add(); nothing of what stands
// there changes, nor where a link points.
void TestSetAsideList::oddFileInTheListsPlace()
{
    QFETCH(QString, kind);
    QFETCH(int, problem);
    QFETCH(int, readProblem);
    QFETCH(int, addProblem);
    // The encoded path is used for the POSIX calls that create and inspect the odd entries.
    const QByteArray name = QFile::encodeName(list());
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.txt"));
    // These kinds start from a real list holding one chip line, which the steps below then change.
    if (kind == "file" || kind == "large" || kind == "writeOnly" || kind == "readOnly")
        QVERIFY(writeFile(list(), "C1\r\n"));
    if (kind == "folder") {
        QVERIFY(QDir().mkdir(list()));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == "socket") {
        QCOMPARE(::mknod(name.constData(), S_IFSOCK | 0644, 0), 0);
    } else if (kind == "link" || kind == "dangling") {
        if (kind == "link")
            QVERIFY(writeFile(target, "C1\r\n"));
        QVERIFY(QFile::link(target, list()));
    } else if (kind == "large") {
        // Extends the list to one byte past RecoveryFile::maxFileBytes; the added bytes read as
        // zeros.
        QCOMPARE(::truncate(name.constData(), off_t(RecoveryFile::maxFileBytes + 1)), 0);
    } else if (kind == "writeOnly") {
        QCOMPARE(::chmod(name.constData(), 0200), 0);
    } else if (kind == "readOnly") {
        QCOMPARE(::chmod(name.constData(), 0444), 0);
    } else if (kind == "readOnlyFolder") {
        // This folder mode is set back to 0700 after the block, so the temporary folder can be
        // removed.
        QCOMPARE(::chmod(QFile::encodeName(folder()).constData(), 0555), 0);
    }
    // lstat describes the entry itself, so for a link the link is recorded rather than its target.
    struct stat before {};
    const bool existed = ::lstat(name.constData(), &before) == 0;
    {
        WithoutPermissionOverride asOperator;
        // The permission rows depend on permission bits being enforced, so the row is skipped when
        // the override cannot be dropped.
        if (!asOperator.works())
            QSKIP("the permission override of root cannot be dropped here");
        QString error;
        // Preset to Io, so every comparison checks a value the call wrote.
        FileProblem found = FileProblem::Io;
        QCOMPARE(SetAsideList::check(folder(), &error, &found), problem == int(FileProblem::None));
        QCOMPARE(int(found), problem);
        SetAsideList::Contents contents;
        QCOMPARE(SetAsideList::read(folder(), &contents, &error, &found), readProblem == int(FileProblem::None));
        QCOMPARE(int(found), readProblem);
        // add is only tried where it is expected to fail, so that a successful append does not
        // change a list the checks below compare.
        if (addProblem != int(FileProblem::None)) {
            QVERIFY(!SetAsideList::add(folder(), {"NEW01"}, &error, &found));
            QCOMPARE(int(found), addProblem);
        }
        QString tidyError;
        // tidyFolder also runs on the folder, so the checks after the block cover what it does to
        // the odd entry.
        RecoveryFile::tidyFolder(folder(), &tidyError, 200);
    }
    ::chmod(QFile::encodeName(folder()).constData(), 0700);

    struct stat after {};
    // The entry must still exist, or still be absent, and keep the same inode and mode. That means
    // nothing replaced it.
    QCOMPARE(::lstat(name.constData(), &after) == 0, existed);
    if (existed) {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        // The size is compared only where add failed, since a successful add grows the list.
        if (addProblem != int(FileProblem::None))
            QCOMPARE(after.st_size, before.st_size);
    }
    // The link's target keeps its bytes, and no file is created where a dangling link points.
    if (kind == "link")
        QCOMPARE(fileBytes(target), QByteArray("C1\r\n"));
    else if (kind == "dangling")
        QVERIFY(!QFile::exists(target));
}

// A main function with no GUI application, since only files are tested.
QTEST_GUILESS_MAIN(TestSetAsideList)
#include "tst_set_aside_list.moc"
