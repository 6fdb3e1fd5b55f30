// Partition list text and the number parsers behind it.
#include <QtTest>

#include "quillink_fixture.h"
#include "stdout_capture.h"

namespace {

// "name start size" per node.
QStringList describe(const upg_partition *list)
{
    // Walks the next chain and emits one string per node. A null list yields an empty QStringList,
    // which is what the failing rows expect.
    QStringList out;
    for (; list; list = list->next)
        out << QString("%1 %2 %3").arg(partitionName(list)).arg(list->start).arg(list->size);
    return out;
}

} // namespace

class TestPartitionText : public QObject {
    Q_OBJECT

private slots:
    void init() { freshLibrary(); }

    void parseList_data();
    void parseList();
    void names_data();
    void names();
    void manyEntries();
    void numbers_data();
    void numbers();
    void strictNumbers_data();
    void strictNumbers();
};

// Worked examples: 512k is 524288 at 0, and "-" takes the rest with size 0 starting at 524288.
// @0x4400 is 17408 and 010 is octal 8. A first start of 0x4400 applies only to the first entry, so
// b starts at 17408+4096=21504. After an explicit @8k, b follows at 8192+1024=9216.
void TestPartitionText::parseList_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<bool>("complains");
    QTest::newRow("size then rest") << QByteArray("512k(boot),-(data)") << quint64(0)
        << QStringList{"boot 0 524288", "data 524288 0"} << false;
    QTest::newRow("explicit start") << QByteArray("1m@0x4400(env)") << quint64(0)
        << QStringList{"env 17408 1048576"} << false;
    QTest::newRow("MiB suffix") << QByteArray("2MiB(a)") << quint64(0) << QStringList{"a 0 2097152"} << false;
    QTest::newRow("MB suffix") << QByteArray("2MB(a)") << quint64(0) << QStringList{"a 0 2097152"} << false;
    QTest::newRow("hex size") << QByteArray("0x10(a)") << quint64(0) << QStringList{"a 0 16"} << false;
    QTest::newRow("octal size") << QByteArray("010(a)") << quint64(0) << QStringList{"a 0 8"} << false;
    QTest::newRow("decimal size") << QByteArray("10(a)") << quint64(0) << QStringList{"a 0 10"} << false;
    QTest::newRow("s form") << QByteArray("sect:100(a),1k(b)") << quint64(0)
        << QStringList{"a 0 100", "b 100 1024"} << false;
    QTest::newRow("first start given") << QByteArray("4k(a),4k(b)") << quint64(0x4400)
        << QStringList{"a 17408 4096", "b 21504 4096"} << false;
    QTest::newRow("start after explicit one") << QByteArray("1k@8k(a),1k(b)") << quint64(0)
        << QStringList{"a 8192 1024", "b 9216 1024"} << false;
    // An entry with no name yields no nodes at all. A bad second entry keeps the nodes parsed
    // before it, and both cases complain.
    QTest::newRow("no name") << QByteArray("1024,(a)") << quint64(0) << QStringList{} << true;
    QTest::newRow("bad second entry") << QByteArray("4k(a),x") << quint64(0) << QStringList{"a 0 4096"} << true;
    QTest::newRow("unclosed name") << QByteArray("4k(abc") << quint64(0) << QStringList{} << true;
    QTest::newRow("s form without colon") << QByteArray("s100(a)") << quint64(0) << QStringList{} << true;
    QTest::newRow("empty") << QByteArray("") << quint64(0) << QStringList{} << true;
}

void TestPartitionText::parseList()
{
    QFETCH(QByteArray, text);
    QFETCH(quint64, start);
    QFETCH(QStringList, nodes);
    QFETCH(bool, complains);
    StdoutCapture out;
    // The result is the list head, or null on failure. orvupg_free_partitions returns null and
    // accepts the null lists of the error rows.
    upg_partition *list = orvupg_new_partition(text.constData(), start);
    QCOMPARE(describe(list), nodes);
    QCOMPARE(orvupg_free_partitions(list), static_cast<upg_partition *>(nullptr));
    // A complaint is detected by this prefix at the start of the output. Rows marked false must
    // print nothing that starts with it.
    QCOMPARE(out.text().startsWith("[ERROR] orvupg_new_partition() - Partition name"), complains);
}

// Names are kept to a 32-character field. Longer names are cut, and 32 exactly fills the field.
void TestPartitionText::names_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("kept");
    QTest::newRow("31 characters") << 31 << 31;
    QTest::newRow("32 characters fill the field") << 32 << 32;
    QTest::newRow("33 characters are cut") << 33 << 32;
    QTest::newRow("40 characters are cut") << 40 << 32;
}

void TestPartitionText::names()
{
    QFETCH(int, length);
    QFETCH(int, kept);
    QByteArray name(length, 'n');
    // Marking the first character and the last kept character makes the cut position visible in
    // the comparisons.
    name[0] = 'a';
    name[kept - 1] = 'z';
    // Start 0x41 puts an 'A' right after the name's field.
    const QByteArray text = "1k@0x41(" + name + "),2k(b)";
    // Verbose mode makes the parser print one line per partition, which the check below reads.
    orvupg_usb_set_verbose(true);
    StdoutCapture out;
    upg_partition *list = orvupg_new_partition(text.constData(), 0);
    const QString printed = out.text();
    QVERIFY(list && list->next);
    QCOMPARE(partitionName(list), QString::fromLatin1(name.left(kept)));
    // Parsing carries on normally after a cut name, so the second entry is still b.
    QCOMPARE(partitionName(list->next), QString("b"));
    // The verbose line prints the name within its field, never past it.
    QVERIFY2(printed.contains("orvupg_new_partition() - Part " + name.left(kept) + ": start 65 size 1024\n"),
             qPrintable(printed));
    orvupg_free_partitions(list);
}

void TestPartitionText::manyEntries()
{
    // Many entries are walked without recursion.
    QByteArray many;
    // This gives 100000 sized entries plus the final "-" entry, 100001 nodes in all.
    for (int i = 0; i < 100000; ++i)
        many += "1k(p),";
    many += "-(last)";
    upg_partition *list = orvupg_new_partition(many.constData(), 0);
    int count = 0;
    for (const upg_partition *p = list; p; p = p->next)
        ++count;
    QCOMPARE(count, 100001);
    orvupg_free_partitions(list);
}

// ullong is the plain value, size64 adds the unit suffix, and sizeEnd is where the size parser
// stopped. 3K gives 3*1024=3072 with end 2. 1GiB consumes iB, so end is 4. 5B leaves B unread, so
// end is 1. 0xg reads only the leading 0. 0178 reads octal 017=15 and stops at 8. 2^64+1 wraps to
// 1.
void TestPartitionText::numbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("base");
    QTest::addColumn<quint64>("ullong");
    QTest::addColumn<quint64>("size64");
    QTest::addColumn<int>("sizeEnd");
    QTest::newRow("decimal") << QByteArray("42x") << 0u << quint64(42) << quint64(42) << 2;
    QTest::newRow("hex prefix") << QByteArray("0x1F") << 0u << quint64(31) << quint64(31) << 4;
    QTest::newRow("0x without digit is octal 0") << QByteArray("0xg") << 0u << quint64(0) << quint64(0) << 1;
    QTest::newRow("base 16 skips prefix") << QByteArray("0Xff") << 16u << quint64(255) << quint64(255) << 4;
    QTest::newRow("octal stops at 8") << QByteArray("0178") << 0u << quint64(15) << quint64(15) << 3;
    QTest::newRow("kilo") << QByteArray("3K") << 0u << quint64(3) << quint64(3072) << 2;
    QTest::newRow("giga with iB") << QByteArray("1GiB") << 0u << quint64(1) << quint64(1073741824) << 4;
    QTest::newRow("i alone skipped") << QByteArray("1mi") << 0u << quint64(1) << quint64(1048576) << 3;
    QTest::newRow("B without letter") << QByteArray("5B") << 0u << quint64(5) << quint64(5) << 1;
    QTest::newRow("64-bit wraps") << QByteArray("18446744073709551617") << 10u << quint64(1) << quint64(1) << 20;
}

void TestPartitionText::numbers()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, base);
    QFETCH(quint64, ullong);
    QFETCH(quint64, size64);
    QFETCH(int, sizeEnd);
    const char *end = nullptr;
    QCOMPARE(quint64(upg_parse_ullong(text.constData(), nullptr, base)), ullong);
    // Only the size64 parser is given an end pointer, so sizeEnd checks that function alone.
    QCOMPARE(quint64(upg_parse_size64(text.constData(), &end, base)), size64);
    QCOMPARE(int(end - text.constData()), sizeEnd);
    // The 32-bit parsers must equal the 64-bit results truncated to 32 bits; 1073741824 still
    // fits.
    QCOMPARE(upg_parse_size(text.constData(), nullptr, base), uint32_t(size64));
    QCOMPARE(upg_parse_ulong(text.constData(), nullptr, base), uint32_t(ullong));
}

// Only a single trailing line feed is accepted. A trailing space, a second line feed, empty input
// or no digit all return -22, and hex is accepted because base 0 is passed.
void TestPartitionText::strictNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<uint>("value");
    QTest::newRow("plain") << QByteArray("42") << 0 << 42u;
    QTest::newRow("one line feed") << QByteArray("42\n") << 0 << 42u;
    QTest::newRow("empty") << QByteArray("") << -22 << 0u;
    QTest::newRow("no digit") << QByteArray("x") << -22 << 0u;
    QTest::newRow("trailing space") << QByteArray("42 ") << -22 << 0u;
    QTest::newRow("two line feeds") << QByteArray("42\n\n") << -22 << 0u;
    QTest::newRow("hex") << QByteArray("0x2a") << 0 << 42u;
}

void TestPartitionText::strictNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    QFETCH(uint, value);
    // Starting at 123 shows the parser writes 0 to the output on failure instead of leaving it
    // untouched.
    uint32_t out = 123;
    QCOMPARE(upg_parse_uint_strict(text.constData(), 0, &out), result);
    QCOMPARE(uint(out), value);
    // The signed parser is checked once per row with a fixed input, independent of the row data.
    QCOMPARE(upg_parse_long("-5", nullptr, 10), -5);
}

QTEST_GUILESS_MAIN(TestPartitionText)
#include "tst_partition_text.moc"
