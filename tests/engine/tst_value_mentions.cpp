// The searches of many values in the damaged lines' bytes at once (the
// automaton, the rolling hashes, and the load's search of rows with either):
// the same answers as RecordFileIndex::mentions() asked value by value, a
// stop that they say they took; and the digest that tells the same damage
// from new damage.
#include "mentioned_rows.h"
#include "record_file_index.h"
#include "value_fingerprints.h"
#include "value_mentions.h"

#include <QRandomGenerator>
#include <QtTest>

#include <atomic>

// Registered so that these types can be QTest columns and QFETCH targets.
Q_DECLARE_METATYPE(QVector<QByteArray>)
Q_DECLARE_METATYPE(std::vector<bool>)
Q_DECLARE_METATYPE(MentionedRows::Search)

namespace {

// What RecordFileIndex::mentions() answers for a text of damaged lines.
bool naiveMention(const QByteArray &text, const QByteArray &value)
{
    // No value containing a line break is ever mentioned, since no value spans two lines; an empty
    // value is never mentioned either.
    if (value.isEmpty() || value.contains('\n') || value.contains('\r'))
        return false;
    // A value with a double quote is also found in its CSV-quoted form, each quote doubled: a"b
    // matches the bytes a""b as well as a"b.
    return text.contains(value) || (value.contains('"') && text.contains(QByteArray(value).replace("\"", "\"\"")));
}

enum class Structure { Automaton, Fingerprints };
// Each test loops over both searches and compares them with naiveMention.
constexpr Structure structures[] = {Structure::Automaton, Structure::Fingerprints};

const char *nameOf(Structure structure)
{
    return structure == Structure::Automaton ? "automaton" : "fingerprints";
}

ValueFingerprints fingerprintsOf(const QVector<QByteArray> &values, quint32 seed = 7)
{
    // A fixed seed keeps the hashes the same on every run. Values are added, then finish() is
    // called, before any findIn, the order every test here follows.
    ValueFingerprints prints(seed);
    for (const QByteArray &value : values)
        prints.add(value);
    prints.finish();
    return prints;
}

// Either search fills marks with one flag per value, in the order of values; the vector is
// compared whole with the expected one.
std::vector<bool> found(const QVector<QByteArray> &values, const QByteArray &text, Structure structure)
{
    std::vector<bool> marks;
    if (structure == Structure::Automaton)
        ValueMentions(values).findIn(text, &marks);
    else
        fingerprintsOf(values).findIn(text, &marks);
    return marks;
}

std::shared_ptr<const RecordFileIndex> indexOf(const QByteArray &bytes)
{
    RecoveryFile::Lines lines;
    lines.data = bytes;
    lines.key.exists = true;
    // The line count is taken by walking LineCursor over the same data, so lines.count agrees with
    // lines.data before build() sees them.
    for (RecoveryFile::LineCursor cursor(lines.data); cursor.next();)
        ++lines.count;
    return RecordFileIndex::build(QStringLiteral("unsaved_records.csv"), lines);
}

} // namespace

class TestValueMentions : public QObject
{
    Q_OBJECT

private slots:
    void findsWhatMentionsFinds_data();
    void findsWhatMentionsFinds();
    void randomValuesAsNaiveSearch();
    void gathersAcrossTextsAndStops();
    void stoppedBeforeTheEnd_data();
    void stoppedBeforeTheEnd();
    void rowsGoByTheirUniqueColumns();
    void choosesTheCheaperSearch_data();
    void choosesTheCheaperSearch();
    void manyValuesBesideLargeDamage();
    void damageDigest_data();
    void damageDigest();
};

void TestValueMentions::findsWhatMentionsFinds_data()
{
    QTest::addColumn<QVector<QByteArray>>("values");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<bool>>("expected");

    // AC1 is found inside MAC1; MAC2 does not occur.
    QTest::newRow("plain") << QVector<QByteArray>{"MAC1", "MAC2", "AC1"} << QByteArray("x,MAC1,y")
                           << std::vector<bool>{true, false, true};
    // a"b occurs as a""b and c"d as c""d; e"f is absent; "g" doubles to ""g"", which lies inside
    // x"""g""".
    QTest::newRow("quoted form, with or without its quotes")
        << QVector<QByteArray>{"a\"b", "c\"d", "e\"f", "\"g\""} << QByteArray("\"a\"\"b\",c\"\"d\nx\"\"\"g\"\"\"")
        << std::vector<bool>{true, true, false, true};
    QTest::newRow("a quote's bytes as they stand") << QVector<QByteArray>{"a\"b"} << QByteArray("a\"b")
                                                   << std::vector<bool>{true};
    // b\rc occurs literally in the text but is still not mentioned, since a value with a line
    // break never is; abcd and bc would need the break.
    QTest::newRow("no value spans two lines")
        << QVector<QByteArray>{"abcd", "bc", "ab", "cd", "b\nc", "b\rc", "b\r\nc"}
        << QByteArray("ab\ncd\nb\rc") << std::vector<bool>{false, false, true, true, false, false, false};
    QTest::newRow("empty value and empty text") << QVector<QByteArray>{"", "x"} << QByteArray()
                                                << std::vector<bool>{false, false};
    QTest::newRow("empty value in a text") << QVector<QByteArray>{""} << QByteArray("abc") << std::vector<bool>{false};
    // Every value except his and hi occurs inside ushers, several of them overlapping at the same
    // end.
    QTest::newRow("overlapping patterns")
        << QVector<QByteArray>{"he", "she", "his", "hers", "s", "ushers", "sher", "rs", "hi"}
        << QByteArray("ushers") << std::vector<bool>{true, true, false, true, true, true, true, true, false};
    // Both copies of aa are marked; aaaa needs four a's and the text has three.
    QTest::newRow("prefixes and repeats")
        << QVector<QByteArray>{"a", "aa", "aaa", "aaaa", "aa", "ab", "aab"} << QByteArray("xaaay")
        << std::vector<bool>{true, true, true, false, true, false, false};
    // Matching along abcx fails at y; the automaton must fall back to the suffix bc to find bcy,
    // and c is found on the way.
    QTest::newRow("suffix reached only through a failed branch")
        << QVector<QByteArray>{"abcx", "bcy", "cz", "c"} << QByteArray("abcy")
        << std::vector<bool>{false, true, false, true};
    // The explicit size 13 keeps the NUL; \xFF is not found beside \xFE.
    QTest::newRow("UTF-8 and NUL bytes")
        << QVector<QByteArray>{QByteArray("\xE4\xB8\xAD\xE6\x96\x87"), QByteArray("a\0b", 3), QByteArray("\xFF")}
        << QByteArray("x\xE4\xB8\xAD\xE6\x96\x87y a\0b\xFE", 13) << std::vector<bool>{true, true, false};
    // startend is not found although both of its parts are.
    QTest::newRow("at the text's ends") << QVector<QByteArray>{"start", "end", "startend"}
                                        << QByteArray("start mid end") << std::vector<bool>{true, true, false};
    // cd""ef is found as it stands, inside xabcd""efg; abcd"efghxyz doubles to abcd""efghxyz,
    // which no line holds.
    QTest::newRow("values longer than any line")
        << QVector<QByteArray>{"abcdabcdabcd", "abcd\"efghxyz", "cd", "cd\"\"ef"}
        << QByteArray("abcd\nxabcd\"\"efg\nefgh") << std::vector<bool>{false, false, true, true};
    QTest::newRow("the same value twice, one length") << QVector<QByteArray>{"V1", "V2", "V1"}
                                                      << QByteArray("x V1 y") << std::vector<bool>{true, false, true};
}

void TestValueMentions::findsWhatMentionsFinds()
{
    QFETCH(QVector<QByteArray>, values);
    QFETCH(QByteArray, text);
    QFETCH(std::vector<bool>, expected);
    // The table is first checked against naiveMention, so the expected flags are the ones
    // mentions() would give.
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(naiveMention(text, values.at(i)), bool(expected[size_t(i)])); // the table says what mentions() says
    for (const Structure structure : structures)
        QVERIFY2(found(values, text, structure) == expected, nameOf(structure));
    // The index of a file of these damaged lines answers the same, and the
    // load's search keeps the rows of the values it does not mention.
    const auto index = indexOf(text);
    std::vector<bool> marks;
    // findMentions returns true when the search ran to the end.
    QVERIFY(index->findMentions(ValueMentions(values), &marks));
    QList<QStringList> rows;
    QList<QStringList> unmentioned;
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(bool(marks[size_t(i)]), index->mentions(values.at(i)));
        rows << QStringList{QString::fromUtf8(values.at(i))};
        // mentions() is asked for the cell's UTF-8, not the raw value: for bytes that are not
        // valid UTF-8, such as \xFF, fromUtf8 changes them, and the search sees the cell.
        if (!index->mentions(rows.last().first().toUtf8()))
            unmentioned << rows.last();
    }
    // Both forced methods and the cheaper choice must keep the same rows; leftOut counts the rest.
    for (const auto how : {MentionedRows::Search::Fingerprints, MentionedRows::Search::Automaton,
                           MentionedRows::Search::Cheaper}) {
        const MentionedRows::Result result = MentionedRows::search(rows, {0}, {index}, nullptr, how);
        QVERIFY(result.complete);
        QCOMPARE(result.kept, unmentioned);
        QCOMPARE(result.leftOut, rows.size() - unmentioned.size());
    }
}

// Few letters, so that patterns share prefixes and suffixes and overlap.
void TestValueMentions::randomValuesAsNaiveSearch()
{
    // A fixed seed so that any failing round repeats.
    QRandomGenerator random(36);
    // a and b appear twice, so they come up more often; the quote and the newline exercise the
    // quoted form and the line-break rule.
    const char letters[] = {'a', 'b', '"', 'a', 'b', 'c', '\n'};
    const auto word = [&](int maxLength) {
        QByteArray bytes;
        // bounded(maxLength + 1) gives lengths 0 to maxLength, so empty values occur too.
        for (int length = int(random.bounded(maxLength + 1)); length > 0; --length)
            bytes += letters[random.bounded(int(sizeof letters))];
        return bytes;
    };
    for (int round = 0; round < 300; ++round) {
        QVector<QByteArray> values;
        // Every other round the values share their first byte.
        for (int count = int(random.bounded(1, 40)); count > 0; --count)
            values << (round % 2 == 0 ? word(6) : "a" + word(5));
        const QByteArray text = word(200);
        for (const Structure structure : structures) {
            const std::vector<bool> marks = found(values, text, structure);
            for (int i = 0; i < values.size(); ++i)
                QVERIFY2(bool(marks[size_t(i)]) == naiveMention(text, values.at(i)),
                         qPrintable(QStringLiteral("%1: value \"%2\" in \"%3\"")
                                        .arg(QLatin1String(nameOf(structure)), QString::fromLatin1(values.at(i)),
                                             QString::fromLatin1(text))));
        }
    }
}

void TestValueMentions::gathersAcrossTextsAndStops()
{
    const QVector<QByteArray> values{"one", "two", "three"};
    const ValueMentions automaton(values);
    const ValueFingerprints prints = fingerprintsOf(values);
    std::vector<bool> marks;
    QVERIFY(automaton.findIn(QByteArray("one"), &marks));
    QVERIFY(prints.findIn(QByteArray("three"), &marks));
    // Marks are only ever set, never cleared, across calls and across structures: one from the
    // first text and three from the second give {true, false, true}.
    QCOMPARE(marks, (std::vector<bool>{true, false, true}));

    // With the stop set before the call, each search returns false and marks nothing, not even the
    // two at the end of 16 MiB.
    std::atomic_bool stop{true};
    const QByteArray longText = QByteArray(16 << 20, 'x') + "two";
    std::vector<bool> stopped;
    QVERIFY(!automaton.findIn(longText, &stopped, &stop));
    QVERIFY(!prints.findIn(longText, &stopped, &stop));
    QCOMPARE(stopped, (std::vector<bool>{false, false, false}));

    std::vector<bool> none;
    // With no values, findIn completes and leaves marks empty.
    QVERIFY(ValueMentions().findIn(QByteArray("text"), &none));
    QVERIFY(none.empty());
    QVERIFY(fingerprintsOf({}).findIn(QByteArray("text"), &none));
    QVERIFY(none.empty());
}

// A stop set before the build or the search: each says it stopped, and
// finds nothing.
void TestValueMentions::stoppedBeforeTheEnd_data()
{
    QTest::addColumn<bool>("duringBuild");
    QTest::newRow("during the build") << true;
    QTest::newRow("during the search") << false;
}

void TestValueMentions::stoppedBeforeTheEnd()
{
    QFETCH(bool, duringBuild);
    QVector<QByteArray> values;
    QList<QStringList> rows;
    for (int i = 0; i < 100000; ++i) {
        values << "V" + QByteArray::number(i);
        rows << QStringList{QString::fromLatin1(values.last())};
    }
    // V1, V2 and V99999 come after 16 MiB of x, so a search that ran to the end would mark them.
    const QByteArray text = QByteArray(16 << 20, 'x') + "\nV1 V2 V99999";
    std::atomic_bool stop{duringBuild};

    const ValueMentions automaton(values, &stop);
    QCOMPARE(automaton.complete(), !duringBuild);
    ValueFingerprints prints;
    for (const QByteArray &value : values)
        prints.add(value);
    // finish() reports whether the build completed, as complete() does for the automaton.
    QCOMPARE(prints.finish(&stop), !duringBuild);
    // Set in both cases, so every search below sees a stop.
    stop = true;
    for (const Structure structure : structures) {
        std::vector<bool> marks;
        const bool complete = structure == Structure::Automaton ? automaton.findIn(text, &marks, &stop)
                                                                : prints.findIn(text, &marks, &stop);
        QVERIFY2(!complete, nameOf(structure));
        QVERIFY2(std::none_of(marks.begin(), marks.end(), [](bool mark) { return mark; }), nameOf(structure));
    }
    const auto index = indexOf(text);
    for (const auto how : {MentionedRows::Search::Fingerprints, MentionedRows::Search::Automaton})
        QVERIFY(!MentionedRows::search(rows, {0}, {index}, &stop, how).complete);
}

// Only the columns of unique IDs count; a row without such a column, or
// with an empty cell there, has no value in it.
void TestValueMentions::rowsGoByTheirUniqueColumns()
{
    // The first damaged line holds U1, N2 and U4; the second holds ""Q"""", the doubled form of
    // the cell "Q"".
    const auto index = indexOf("junk U1 N2 U4\r\nmore \"\"Q\"\"\"\"\r\n");
    const QList<QStringList> rows{
        {"U1", "x", "y"},    // its first unique column is mentioned
        {"x", "N2", "y"},    // only its other column is
        {"x", "y", "U4"},    // its second unique column is
        {"x"},               // no second unique column
        {"", "", ""},        // empty cells
        {"x", "y", "\"Q\"\""}, // in its quoted form
        {"U1"},              // the same value as the first row
    };
    for (const auto how : {MentionedRows::Search::Fingerprints, MentionedRows::Search::Automaton}) {
        const MentionedRows::Result result = MentionedRows::search(rows, {0, 2}, {index}, nullptr, how);
        QVERIFY(result.complete);
        // Rows 1, 3 and 4 have no mentioned value in columns 0 or 2; rows 0, 2, 5 and 6 do, so
        // leftOut is 4.
        QCOMPARE(result.kept, (QList<QStringList>{rows.at(1), rows.at(3), rows.at(4)}));
        QCOMPARE(result.leftOut, 4);
        QCOMPARE(result.used, how);
        // No damaged line: every row stays.
        QCOMPARE(MentionedRows::search(rows, {0, 2}, {indexOf("C,sn,U1,1700000000\r\n")}, nullptr, how).kept, rows);
    }
}

// The rolling hashes for few distinct lengths, or for lengths longer than
// the lines; the automaton for many lengths beside long lines. Either way
// the rows kept are those mentions() keeps.
void TestValueMentions::choosesTheCheaperSearch_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("lengths");
    QTest::addColumn<MentionedRows::Search>("expected");

    // Every byte begins a value: the automaton's scan costs most there.
    const QByteArray longLine = QByteArray(1 << 20, 'V') + " V17 V2000000000000000000";
    // The line is 1 MiB of V's followed by V17 and a long V2 number.
    QTest::newRow("few lengths beside a long line") << longLine << 1 << MentionedRows::Search::Fingerprints;
    QTest::newRow("many lengths beside a long line") << longLine << 100 << MentionedRows::Search::Automaton;
    QTest::newRow("many lengths beside short lines")
        << QByteArray("V\n").repeated(1 << 19) + "V100" << 100 << MentionedRows::Search::Fingerprints;
}

void TestValueMentions::choosesTheCheaperSearch()
{
    QFETCH(QByteArray, text);
    QFETCH(int, lengths);
    QFETCH(MentionedRows::Search, expected);
    // Values "V0", "V1", ... padded with zeros to `lengths` lengths (and
    // two more for the numbers' digits).
    QList<QStringList> rows;
    for (int i = 0; i < 1000; ++i)
        rows << QStringList{QStringLiteral("V%1").arg(i) + QString(i % lengths, QLatin1Char('0'))};
    const auto index = indexOf(text);
    QList<QStringList> unmentioned;
    for (const QStringList &row : rows) {
        if (!index->mentions(row.first().toUtf8()))
            unmentioned << row;
    }
    // Some rows must be mentioned: with lengths 100, row 2 gives V200, which lies inside
    // V2000000000000000000, and row 100 gives V100.
    QVERIFY(unmentioned.size() < rows.size());
    // No method is given, so the search picks one; used reports which.
    const MentionedRows::Result result = MentionedRows::search(rows, {0}, {index});
    QCOMPARE(result.used, expected);
    QCOMPARE(result.kept, unmentioned);
}

// The load's case: 10,000 values of a data source's unique IDs beside many
// damaged lines, some values in them, some in their quoted form, some
// split across two lines.
void TestValueMentions::manyValuesBesideLargeDamage()
{
    constexpr int valueCount = 10000;
    QVector<QByteArray> values;
    for (int i = 0; i < valueCount; ++i)
        values << (i % 7 == 0 ? QByteArray("MA\"C%1").replace("%1", QByteArray::number(i))
                              : "MAC" + QByteArray::number(100000 + i));
    QByteArray file;
    file.reserve(1 << 20);
    // The file grows until it holds at least 512 KiB, with lines built from values spread by the
    // step 37.
    for (int i = 0; file.size() < (512 << 10); ++i) {
        const QByteArray &value = values.at((i * 37) % valueCount);
        switch (i % 5) {
        case 0: // a value in a damaged line
            file += "junk," + value + ",more\r\n";
            break;
        case 1: // its quoted form
            file += "\"" + QByteArray(value).replace("\"", "\"\"") + "\",x\n";
            break;
        case 2: // split across two lines: no mention
            // Both halves are separate lines, and a value never spans a line break, so neither
            // half counts.
            file += value.left(4) + "\n" + value.mid(4) + "\n";
            break;
        case 3: // a good record: a record, no mention
            // Quotes are stripped from the value so that the line is a well-formed record.
            file += "0123456789ABCDEF,sn," + QByteArray(value).replace("\"", "") + ",1700000000\r\n";
            break;
        default:
            file += QByteArray(40, 'x') + "\n";
        }
    }
    const auto index = indexOf(file);
    QVERIFY(index->damagedLineCount() > 0);
    std::vector<bool> marks;
    QVERIFY(index->findMentions(ValueMentions(values), &marks));
    std::vector<bool> hashed;
    // The rolling hashes over the index's damaged text must mark exactly what the index's
    // automaton search marked.
    QVERIFY(fingerprintsOf(values).findIn(index->damagedText(), &hashed));
    QCOMPARE(hashed, marks);
    int mentioned = 0;
    for (int i = 0; i < valueCount; ++i) {
        QCOMPARE(bool(marks[size_t(i)]), index->mentions(values.at(i)));
        mentioned += marks[size_t(i)] ? 1 : 0;
    }
    // Some values are mentioned and some are not, so a search that marks everything or nothing
    // would fail here.
    QVERIFY(mentioned > 0 && mentioned < valueCount);
}

void TestValueMentions::damageDigest_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("same");

    const QByteArray record1 = "0123456789ABCDEF,sn,V1,1700000000\r\n";
    const QByteArray record2 = "0123456789ABCDEF,sn,V2,1700000000\r\n";
    // Only the damaged lines, in order, make the digest, so removing the record lines around them
    // leaves it unchanged.
    QTest::newRow("records moved out") << record1 + "junk one\r\n" + record2 + "x\r\n" + record1
                                       << QByteArray("junk one\r\nx\r\n") << true;
    // Line ends do not count: CRLF and LF give the same digest.
    QTest::newRow("line ends changed") << QByteArray("junk one\r\nx\r\n") << QByteArray("junk one\nx\n") << true;
    QTest::newRow("a damaged line changed") << record1 + "junk one\r\n" << record1 + "junk 0ne\r\n" << false;
    QTest::newRow("a damaged line added") << QByteArray("junk\r\n") << QByteArray("junk\r\njunk\r\n") << false;
    // Joining two lines changes the damage even though the bytes between the breaks are the same.
    QTest::newRow("lines joined") << QByteArray("ab\r\ncd\r\n") << QByteArray("abcd\r\n") << false;
    // The mended file has no damaged line at all, and so an empty digest.
    QTest::newRow("a damaged line mended") << QByteArray("junk\r\n") + record1 << record1 << false;
}

void TestValueMentions::damageDigest()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, same);
    const QByteArray first = indexOf(before)->damageDigest();
    const QByteArray second = indexOf(after)->damageDigest();
    // Every before text here holds at least one damaged line.
    QVERIFY(!first.isEmpty());
    QCOMPARE(first == second, same);
    // The digest is empty exactly when no line is damaged.
    QCOMPARE(second.isEmpty(), indexOf(after)->damagedLineCount() == 0);
}

QTEST_GUILESS_MAIN(TestValueMentions)
#include "tst_value_mentions.moc"
