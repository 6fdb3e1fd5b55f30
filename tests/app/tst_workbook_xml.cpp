// The XML scanner under the .xlsx reader: the same tokens whatever the
// pieces the document arrives in, and a fault for what is not well-formed
// or passes its bounds.
#include "workbook/xml_scanner.h"

#include <QtTest>

#include <algorithm>

namespace {

// Feeds the document in pieces of at most `piece` bytes.
XmlScanner::Source sourceOf(const QByteArray& document, int piece, int* position)
{
    // Each call hands over the smallest of the requested size, the piece size and what is left,
    // and 0 once the document is used up; for a 10-byte document in pieces of 7 the calls give 7,
    // 3, then 0.
    return [document, piece, position](char* data, qint64 size) {
        const qint64 n = std::min<qint64>({size, qint64(piece), qint64(document.size() - *position)});
        std::copy_n(document.constData() + *position, n, data);
        *position += int(n);
        return n;
    };
}

// The tokens as text, "<name a=value>", "</name>", "'text'", then "end" or
// "fault: reason". Text pieces in a row are joined, as readers use them.
QStringList tokens(const QByteArray& document, int piece, const char* attribute = "a")
{
    // The source lambda keeps a pointer to this counter, so the scanner built from it must not
    // outlive this call.
    int position = 0;
    XmlScanner xml(sourceOf(document, piece, &position));
    QStringList out;
    for (;;) {
        const XmlScanner::Token token = xml.next();
        const QString name = QString::fromUtf8(xml.name().data(), int(xml.name().size()));
        std::string value;
        switch (token) {
        case XmlScanner::StartElement:
            // For <r:e r:a="prefixed" a="plain"> the expected tokens in wellFormed want plain, so
            // the lookup by a must not pick up the prefixed attribute.
            out << (xml.attribute(attribute, &value) ? QStringLiteral("<%1 %2=%3>").arg(name, attribute, QString::fromStdString(value))
                                                      : QStringLiteral("<%1>").arg(name));
            break;
        case XmlScanner::EndElement:
            out << QStringLiteral("</%1>").arg(name);
            break;
        case XmlScanner::Text: {
            const QString text = QString::fromUtf8(xml.text().data(), int(xml.text().size()));
            // A text token right after another one is spliced in before the closing quote, so 'ab'
            // followed by c becomes 'abc'; the list then stays the same however the scanner splits
            // text across reads.
            if (!out.isEmpty() && out.last().startsWith('\''))
                out.last().insert(out.last().size() - 1, text);
            else
                out << QStringLiteral("'%1'").arg(text);
            break;
        }
        case XmlScanner::End:
            return out << QStringLiteral("end");
        case XmlScanner::Fault:
            // A failed source is written as "fault: source" instead of the scanner's error text.
            return out << QStringLiteral("fault: %1").arg(xml.sourceFailed() ? QStringLiteral("source") : xml.errorString());
        }
    }
}

} // namespace

class WorkbookXmlTest : public QObject
{
    Q_OBJECT

private slots:
    void wellFormed();
    void faults_data();
    void faults();
    void bounds();
};

void WorkbookXmlTest::wellFormed()
{
    // GIVEN a document with every construct a part may hold
    const QByteArray document = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                "<!-- made by hand --><x:root xmlns:x=\"urn:x\" a='1 > 0'>"
                                "<?pi data?><x:c a=\"&lt;&amp;&#65;&#x4E2D;\"/>"
                                "<t xml:space=\"preserve\"> a&amp;b\r\nc <![CDATA[<raw>&amp;]]>d</t>"
                                "<r:e r:a=\"prefixed\" a=\"plain\"></r:e >"
                                "</x:root>\n";
    // BOM, declaration, comment, processing instruction and whitespace outside the root give no
    // token; prefixes are dropped from names, references are decoded, CRLF in text becomes a
    // newline, CDATA passes through raw, a self-closing tag gives a start and an end, and a '>'
    // inside a quoted value stays in it.
    const QStringList expected = {"<root a=1 > 0>", "<c a=<&A中>", "</c>", "<t>", "' a&b\nc <raw>&amp;d'", "</t>",
                                  "<e a=plain>", "</e>", "</root>", "end"};

    // THEN the tokens are the same whether it comes whole or byte by byte
    QCOMPARE(tokens(document, 1 << 20), expected);
    // One-byte pieces split every reference, CDATA delimiter and the three-byte BOM across reads.
    QCOMPARE(tokens(document, 1), expected);
    QCOMPARE(tokens(document, 7), expected);
}

void WorkbookXmlTest::faults_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("fault");

    QTest::newRow("empty") << QByteArray() << "no root element";
    QTest::newRow("ends inside an element") << QByteArray("<a><b>text</b>") << "ends inside element <a>";
    QTest::newRow("ends inside a tag") << QByteArray("<a><b c=\"1\"") << "ends inside a tag";
    QTest::newRow("mismatched end tag") << QByteArray("<a><b></a></b>") << "does not match";
    QTest::newRow("end tag without start") << QByteArray("<a/></b>") << "without its start";
    QTest::newRow("second root") << QByteArray("<a/><b/>") << "after the root";
    QTest::newRow("text outside the root") << QByteArray("<a/>tail") << "outside the root";
    QTest::newRow("unknown reference") << QByteArray("<a>&nbsp;</a>") << "unknown reference";
    // A character reference is refused too when its code point is a control character.
    QTest::newRow("reference to a control character") << QByteArray("<a>&#1;</a>") << "unknown reference";
    QTest::newRow("broken reference in a value") << QByteArray("<a b=\"&x\"/>") << "unknown reference";
    QTest::newRow("value without quotes") << QByteArray("<a b=1/>") << "without quotes";
    QTest::newRow("attributes run together") << QByteArray("<a b=\"1\"c=\"2\"/>") << "run together";
    QTest::newRow("less-than in a value") << QByteArray("<a b=\"<\"/>") << "\"<\"";
    QTest::newRow("broken name") << QByteArray("<1a/>") << "broken name";
    QTest::newRow("document type") << QByteArray("<!DOCTYPE a><a/>") << "document type";
    QTest::newRow("misplaced declaration") << QByteArray("<a><?xml version=\"1.0\"?></a>") << "misplaced";
    QTest::newRow("other encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>") << "ISO-8859-1";
    // The length is given because the bytes hold NULs, where a plain C-string constructor would
    // stop.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE<\0a\0/\0>\0", 10) << "UTF-16";
}

void WorkbookXmlTest::faults()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, fault);
    // Each fault has to come out the same whether the document arrives a byte at a time or whole.
    for (int piece : {1, 1 << 20}) {
        const QStringList result = tokens(document, piece);
        QVERIFY2(result.last().startsWith("fault: ") && result.last().contains(fault), qPrintable(result.join(' ')));
    }
}

// Nesting and item size are bounded; a failing source is a fault of its own.
void WorkbookXmlTest::bounds()
{
    QByteArray nested;
    // kMaxDepth - 1 open tags; with <b/> the deepest element reaches kMaxDepth, and <c/> inside
    // <b> goes one past it.
    for (int depth = 1; depth < XmlScanner::kMaxDepth; ++depth)
        nested += "<a>";
    // The tags are never closed, so this ends in a fault as well; the check is only that it is not
    // the nesting fault.
    QVERIFY(!tokens(nested + "<b/>", 4096).last().contains("nested")); // 64 levels
    QVERIFY(tokens(nested + "<b><c/></b>", 4096).last().contains("nested deeper than 64"));

    // A text 16 bytes under the item limit still passes, though it spans many 64 KiB reads.
    const QByteArray bigText = "<a>" + QByteArray(XmlScanner::kMaxItemBytes - 16, 'x') + "</a>";
    QCOMPARE(tokens(bigText, 1 << 16).last(), QStringLiteral("end"));
    QVERIFY(tokens("<a>" + QByteArray(XmlScanner::kMaxItemBytes + 1, 'x') + "</a>", 1 << 16).last().contains("longer than 1 MiB"));
    // The limit holds for attribute values as well as for text.
    QVERIFY(tokens("<a b=\"" + QByteArray(XmlScanner::kMaxItemBytes + 1, 'x') + "\"/>", 1 << 16).last().contains("longer than 1 MiB"));

    int calls = 0;
    // The source writes one '<' on the first call and reports failure with -1 on the next, so the
    // scanner sees a started tag and then a broken source.
    XmlScanner failing([&calls](char* data, qint64) {
        data[0] = '<';
        return ++calls == 1 ? qint64(1) : qint64(-1);
    });
    QCOMPARE(failing.next(), XmlScanner::Fault);
    QVERIFY(failing.sourceFailed());
    // The fault sticks: calling next() again keeps returning Fault.
    QCOMPARE(failing.next(), XmlScanner::Fault);
}

QTEST_GUILESS_MAIN(WorkbookXmlTest)
#include "tst_workbook_xml.moc"
