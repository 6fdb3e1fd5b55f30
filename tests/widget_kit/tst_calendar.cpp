// OrvCalendar: its own header, the weekday formats and the cell painting.
#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>

#include "orv_calendar.h"
#include "support/widget_lookup.h"

namespace {

const QColor kBlue(0, 145, 255);

struct Cell
{
    QImage image;  // the cell as painted
    QRect rect;    // in the calendar's coordinates
};

QString caption(OrvCalendar &cal)
{
    auto *label = cal.findChild<QLabel *>("date_label");
    return label ? label->text() : QString();
}

// The cell of a day of the shown month that appears once in the grid (10..20).
Cell cellOf(OrvCalendar &cal, int day)
{
    auto *view = cal.findChild<QTableView *>();
    const QImage shot = cal.grab().toImage();
    for (int row = 1; row < view->model()->rowCount(); ++row) {
        for (int col = 0; col < view->model()->columnCount(); ++col) {
            const QModelIndex index = view->model()->index(row, col);
            if (index.data().toInt() != day)
                continue;
            QRect rect = view->visualRect(index);
            rect.moveTopLeft(view->viewport()->mapTo(&cal, rect.topLeft()));
            return {shot.copy(rect), rect};
        }
    }
    return {};
}

// Lightness of the darkest pixel: where the number is drawn.
int darkest(const QImage &image)
{
    int min = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            min = qMin(min, image.pixelColor(x, y).lightness());
    return min;
}

bool contains(const QImage &image, const QColor &color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

} // namespace

class TestCalendar : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void headerReplacesNavigationBar();
    void buttonsMoveAndCaptionFollows();
    void weekendsLookLikeWeekdays();
    void cellPainting();

private:
    OrvCalendar *m_cal = nullptr;
};

void TestCalendar::init()
{
    m_cal = new OrvCalendar;
    m_cal->resize(420, 320);
    m_cal->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_cal));
}

void TestCalendar::cleanup()
{
    delete m_cal;
    m_cal = nullptr;
}

void TestCalendar::headerReplacesNavigationBar()
{
    const QDate today = QDate::currentDate();
    QCOMPARE(m_cal->selectedDate(), today);
    QCOMPARE(caption(*m_cal), QString("%1 年 %2 月").arg(today.year()).arg(today.month()));
    QVERIFY(!m_cal->isNavigationBarVisible());
    QCOMPARE(m_cal->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);

    auto *top = m_cal->findChild<QWidget *>("top_widget");
    QVERIFY(top);
    QCOMPARE(top->height(), 40);
    QVERIFY(top->geometry().bottom() <= m_cal->findChild<QTableView *>()->geometry().top());
    for (const char *text : {"<<", "<", ">", ">>"}) {
        QPushButton *b = buttonWithText(m_cal, text);
        QVERIFY2(b, text);
        QCOMPARE(b->size(), QSize(25, 30));
        QCOMPARE(b->property("class").toString(), QString("date_btn"));
    }
}

void TestCalendar::buttonsMoveAndCaptionFollows()
{
    m_cal->setCurrentPage(2023, 12);
    QCOMPARE(caption(*m_cal), QString("2023 年 12 月"));

    QTest::mouseClick(buttonWithText(m_cal, ">"), Qt::LeftButton);
    QCOMPARE(m_cal->yearShown(), 2024);
    QCOMPARE(m_cal->monthShown(), 1);
    QCOMPARE(caption(*m_cal), QString("2024 年 1 月"));

    QTest::mouseClick(buttonWithText(m_cal, "<<"), Qt::LeftButton);
    QCOMPARE(caption(*m_cal), QString("2023 年 1 月"));
    QTest::mouseClick(buttonWithText(m_cal, "<"), Qt::LeftButton);
    QCOMPARE(caption(*m_cal), QString("2022 年 12 月"));
    QTest::mouseClick(buttonWithText(m_cal, ">>"), Qt::LeftButton);
    QCOMPARE(caption(*m_cal), QString("2023 年 12 月"));

    // selecting a date of another month follows too
    m_cal->setSelectedDate(QDate(2030, 3, 5));
    QCOMPARE(caption(*m_cal), QString("2030 年 3 月"));
}

void TestCalendar::weekendsLookLikeWeekdays()
{
    for (Qt::DayOfWeek day : {Qt::Monday, Qt::Saturday, Qt::Sunday}) {
        const QTextCharFormat f = m_cal->weekdayTextFormat(day);
        QCOMPARE(f.foreground().color(), QColor(85, 85, 85));
        QCOMPARE(f.background().color(), QColor(Qt::white));
    }
    QCOMPARE(m_cal->headerTextFormat().foreground().color(), QColor(85, 85, 85));
}

void TestCalendar::cellPainting()
{
    // GIVEN March 2024, the 20th selected, the 10th the first allowed day,
    // the 12th and the 20th marked
    m_cal->setSelectedDate(QDate(2024, 3, 20));
    m_cal->setMinimumDate(QDate(2024, 3, 10));
    m_cal->setShowDates({QDate(2024, 3, 12), QDate(2024, 3, 20)});

    // selected (also marked): blue rounded cell, 3 pixels free above, white number
    Cell sel = cellOf(*m_cal, 20);
    QVERIFY(!sel.image.isNull());
    const int mid = sel.rect.height() / 2;
    QCOMPARE(sel.image.pixelColor(2, mid), kBlue);
    QVERIFY(sel.image.pixelColor(sel.rect.width() / 2, 1) != kBlue);
    QVERIFY(contains(sel.image, Qt::white));

    // marked: blue number on white
    Cell marked = cellOf(*m_cal, 12);
    QCOMPARE(marked.image.pixelColor(2, mid), QColor(Qt::white));
    QVERIFY(contains(marked.image, kBlue));

    // plain day in range: Qt's own painting, a dark number
    Cell plain = cellOf(*m_cal, 14);
    QVERIFY(darkest(plain.image) < 150);
    QVERIFY(!contains(plain.image, kBlue));

    // out of range: near-white cell with a light grey number
    m_cal->setMinimumDate(QDate(2024, 3, 16));
    Cell early = cellOf(*m_cal, 15);
    QCOMPARE(early.image.pixelColor(2, mid), QColor(249, 249, 249));
    const int d = darkest(early.image);
    QVERIFY2(d >= 220 && d < 249, qPrintable(QString::number(d)));

    // a marked date below the minimum is still painted as marked
    Cell markedEarly = cellOf(*m_cal, 12);
    QCOMPARE(markedEarly.image.pixelColor(2, mid), QColor(Qt::white));
    QVERIFY(contains(markedEarly.image, kBlue));
}

QTEST_MAIN(TestCalendar)
#include "tst_calendar.moc"
