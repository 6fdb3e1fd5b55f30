// Texts longer than their widget: what the kit's elided label and combo box
// paint, what they give as tool tip, and that text() stays whole.
#include "orv_combo_box.h"
#include "orv_elided_label.h"

#include <shown_tool_tip.h>

#include <QToolTip>
#include <QtTest>

using fusetta_test::askToolTip;
using fusetta_test::toolTipText;
using fusetta_test::toolTipWithinScreenWidth;

namespace {

const QChar ellipsis(0x2026);

// The tip on show reads `value` whole, within the screen's width.
void checkWholeTip(const QString& value)
{
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(toolTipText(), value);
    QVERIFY(toolTipWithinScreenWidth());
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
}

} // namespace

class TestElidedText : public QObject
{
    Q_OBJECT
private slots:
    void elidedText_data();
    void elidedText();
    void surrogatePairsStayWhole();
    void labelPaintsWhatFits();
    void hugeTextHintFromItsHead_data();
    void hugeTextHintFromItsHead();
    void comboShowsChoiceCut();
    void hugeTextTipIsCut();
};

void TestElidedText::elidedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("chars");    // width in average characters
    QTest::addColumn<QString>("start"); // what the result must start with
    QTest::addColumn<QString>("end");   // and end with

    const QString id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    QTest::newRow("fits") << QStringLiteral("SN1") << int(Qt::ElideRight) << 10 << "SN1" << "SN1";
    QTest::newRow("empty") << QString("") << int(Qt::ElideMiddle) << 0 << "" << "";
    QTest::newRow("right") << id << int(Qt::ElideRight) << 10 << "012" << QString(ellipsis);
    QTest::newRow("left") << id << int(Qt::ElideLeft) << 10 << QString(ellipsis) << "DEF";
    QTest::newRow("middle") << id << int(Qt::ElideMiddle) << 10 << "01" << "EF";
    QTest::newRow("no room") << id << int(Qt::ElideRight) << 0 << QString(ellipsis) << QString(ellipsis);
    const QString huge = QLatin1Char('A') + QString(1024 * 1024, QLatin1Char('x')) + QLatin1Char('Z');
    QTest::newRow("1 MiB, right") << huge << int(Qt::ElideRight) << 40 << "Axx" << QString(ellipsis);
    QTest::newRow("1 MiB, middle") << huge << int(Qt::ElideMiddle) << 40 << "Axx" << "xxZ";
}

void TestElidedText::elidedText()
{
    QFETCH(QString, text);
    QFETCH(int, mode);
    QFETCH(int, chars);
    QFETCH(QString, start);
    QFETCH(QString, end);
    const QFontMetrics metrics(QApplication::font());
    const int width = chars * metrics.averageCharWidth();

    const QString shown = OrvElidedLabel::elidedText(text, metrics, width, Qt::TextElideMode(mode));
    QVERIFY2(shown.startsWith(start) && shown.endsWith(end), qPrintable(shown));
    if (metrics.horizontalAdvance(text) <= width) {
        QCOMPARE(shown, text);
        return;
    }
    QCOMPARE(shown.count(ellipsis), 1);
    QVERIFY(shown.size() <= text.size());
    QVERIFY(metrics.horizontalAdvance(shown) <= width || shown == QString(ellipsis));
    // The middle keeps as much of the end as of the start, or more.
    const QStringList sides = shown.split(ellipsis);
    if (mode == Qt::ElideMiddle)
        QVERIFY(sides.last().size() >= sides.first().size());
}

// A character outside the basic plane is a surrogate pair: at no width and
// in no mode is one halved.
void TestElidedText::surrogatePairsStayWhole()
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString text = "a" + smile + "b" + smile + smile + "c" + smile;
    const QFontMetrics metrics(QApplication::font());
    for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
        for (int width = 0; width < metrics.horizontalAdvance(text); ++width) {
            const QString shown = OrvElidedLabel::elidedText(text, metrics, width, mode);
            for (int i = 0; i < shown.size(); ++i) {
                const bool halved = (shown.at(i).isHighSurrogate()
                                     && (i + 1 == shown.size() || !shown.at(i + 1).isLowSurrogate()))
                    || (shown.at(i).isLowSurrogate() && (i == 0 || !shown.at(i - 1).isHighSurrogate()));
                QVERIFY2(!halved, qPrintable(QStringLiteral("mode %1, width %2: %3").arg(mode).arg(width).arg(shown)));
            }
        }
    }
}

void TestElidedText::labelPaintsWhatFits()
{
    const QString value = QString(200, QLatin1Char('7'));
    QWidget page;
    OrvElidedLabel label(value, &page);
    label.setElideMode(Qt::ElideMiddle);
    label.setGeometry(0, 0, 120, 30);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // A long text asks for no width of its own; text() stays whole.
    QVERIFY(label.minimumSizeHint().width() < 30);
    QCOMPARE(label.text(), value);
    QVERIFY(label.isElided());
    QVERIFY(label.shownText().contains(ellipsis));
    // Its tool tip breaks the value, which has no break point, where a line
    // reaches the screen's edge.
    askToolTip(&label);
    checkWholeTip(value);

    // A text that fits is painted whole and has no tool tip of its own.
    label.setText(QStringLiteral("SN1"));
    QVERIFY(!label.isElided());
    QCOMPARE(label.shownText(), QStringLiteral("SN1"));
    askToolTip(&label);
    QVERIFY(!QToolTip::isVisible());
}

// A text of megabytes is measured on its head, and asks for the size that
// QLabel itself gives that head, whatever frame, margin and indent it has.
void TestElidedText::hugeTextHintFromItsHead_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("indent");
    QTest::addColumn<int>("alignment");
    QTest::newRow("bare") << int(QFrame::NoFrame) << 0 << -1 << int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("framed") << int(QFrame::Box) << 3 << -1 << int(Qt::AlignLeft | Qt::AlignTop);
    QTest::newRow("indented") << int(QFrame::NoFrame) << 2 << 7 << int(Qt::AlignRight | Qt::AlignBottom);
}

void TestElidedText::hugeTextHintFromItsHead()
{
    QFETCH(int, frame);
    QFETCH(int, margin);
    QFETCH(int, indent);
    QFETCH(int, alignment);
    const QString huge = QStringLiteral("芯片 SN-0001 ").repeated(100 * 1000);
    OrvElidedLabel whole(huge);
    QLabel head(huge.left(4096));
    for (QLabel* label : {static_cast<QLabel*>(&whole), &head}) {
        label->setFrameStyle(frame);
        label->setMargin(margin);
        label->setIndent(indent);
        label->setAlignment(Qt::Alignment(alignment));
    }
    QCOMPARE(whole.sizeHint(), head.sizeHint());
    QCOMPARE(whole.minimumSizeHint().height(), head.minimumSizeHint().height());
    QVERIFY(whole.minimumSizeHint().width() < head.minimumSizeHint().width());
    QCOMPARE(whole.text(), huge);
}

void TestElidedText::comboShowsChoiceCut()
{
    // Characters that mean markup show as they stand.
    const QString name = QStringLiteral("<b>&amp;") + QString(192, QLatin1Char('n'));
    QWidget page;
    OrvComboBox box(&page);
    box.addItem(QStringLiteral("全部"));
    box.addItem(name);
    box.setGeometry(0, 0, 150, 27);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(box.shownText(), QStringLiteral("全部"));
    askToolTip(&box);
    QVERIFY(!QToolTip::isVisible());

    box.setCurrentIndex(1);
    QCOMPARE(box.currentText(), name);
    QVERIFY2(box.shownText().endsWith(ellipsis) && box.shownText().size() < 30, qPrintable(box.shownText()));
    askToolTip(&box);
    checkWholeTip(name);
}

// A value of 1 MiB is never laid out whole: its tool tip shows its first
// few thousand characters and "…", within the screen's width.
void TestElidedText::hugeTextTipIsCut()
{
    const QString value = QStringLiteral("0123456789").repeated((1 << 20) / 10);
    OrvElidedLabel label(value);
    label.resize(120, 30);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));

    askToolTip(&label);
    QTRY_VERIFY(QToolTip::isVisible());
    const QString shown = toolTipText();
    QVERIFY2(shown.size() >= 1000 && shown.size() <= 4096, qPrintable(QString::number(shown.size())));
    QVERIFY(shown.endsWith(ellipsis));
    QVERIFY(value.startsWith(shown.chopped(1)));
    QVERIFY(toolTipWithinScreenWidth());
    QToolTip::hideText();
}

QTEST_MAIN(TestElidedText)
#include "tst_elided_text.moc"
