// Texts from files and the database on their way to alerts and log lines:
// cut to a fixed count of characters, with what would not show as text
// replaced.
#include "shown_text.h"

#include <QtTest>

class TestShownText : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void loneSurrogate();
};

void TestShownText::shown_data()
{
    QTest::addColumn<QByteArray>("bytes"); // UTF-8, or not
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("expected");

    // U+FFFD stands for whatever would not show as text; the rows below expect one per bad byte or
    // control character.
    const QString replacement(QChar(0xFFFD));
    QTest::newRow("short") << QByteArray("C1") << 64 << QString("C1");
    QTest::newRow("empty") << QByteArray("") << 64 << QString();
    QTest::newRow("exactly the count") << QByteArray(64, 'x') << 64 << QString(64, 'x');
    // One character past the count: the first 64 are kept and U+2026 marks the cut, so the result
    // is 65 characters long.
    QTest::newRow("one more") << QByteArray(65, 'x') << 64 << QString(64, 'x') + QChar(0x2026);
    // A 64 MiB input (64 << 20 bytes) still yields only 300 characters plus the ellipsis.
    QTest::newRow("64 MiB") << QByteArray(64 << 20, 'x') << 300 << QString(300, 'x') + QChar(0x2026);
    QTest::newRow("characters, not bytes") << QByteArray("芯片芯片") << 2 << QString("芯片…");
    // Four UTF-8 bytes make one character outside the basic plane: two UTF-16 units in a QString,
    // yet it counts as one and is kept whole.
    QTest::newRow("beyond the basic plane") << QByteArray("\xF0\x9F\x98\x80\xF0\x9F\x98\x80") << 1
                                            << QString::fromUtf8("\xF0\x9F\x98\x80…");
    QTest::newRow("line breaks, tab, DEL") << QByteArray("a\r\nb\t\x7F") << 64
                                           << "a" + replacement + replacement + "b" + replacement + replacement;
    QTest::newRow("C1 control") << QByteArray("\xC2\x85z") << 64 << replacement + "z";
    // Unlike the valid C1 control above (two bytes, one character, one replacement), each byte of
    // the overlong form is replaced on its own.
    QTest::newRow("overlong form") << QByteArray("\xC0\x80z") << 64 << replacement + replacement + "z";
    // Each stray continuation byte counts as one character, so the cut at 2 keeps two replacements
    // and adds the ellipsis.
    QTest::newRow("stray continuation") << QByteArray("\x80\x80\x80") << 2 << replacement + replacement + "…";
    QTest::newRow("sequence cut short") << QByteArray("ab\xE8\x8A") << 64 << "ab" + replacement + replacement;
    // The explicit size 3 keeps the NUL and the b, which the literal alone would end before.
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << 64 << "a" + replacement + "b";
}

// The same text shows the same from its bytes and from a QString.
void TestShownText::shown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxChars);
    QFETCH(QString, expected);
    QCOMPARE(ShownText::fromBytes(bytes, maxChars), expected);
    const QString text = QString::fromUtf8(bytes);
    // cut() is checked only when the bytes survive a round trip through QString. Invalid UTF-8 is
    // already changed by fromUtf8, so cut() never sees those bytes.
    if (text.toUtf8() == bytes)
        QCOMPARE(ShownText::cut(text, maxChars), expected);
}

void TestShownText::loneSurrogate()
{
    QString text = QStringLiteral("a");
    // A high surrogate with no low one after it; valid UTF-8 cannot produce this, so it is built
    // directly in the QString.
    text += QChar(0xD83D);
    text += QStringLiteral("b");
    QCOMPARE(ShownText::cut(text, 64), QStringLiteral("a\uFFFDb"));
    // At a count of one, the lone surrogate lies past the cut and never reaches the output.
    QCOMPARE(ShownText::cut(text, 1), QStringLiteral("a…"));
}

QTEST_GUILESS_MAIN(TestShownText)
#include "tst_shown_text.moc"
