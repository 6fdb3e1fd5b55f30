/*
 * Calendar with a header of its own. The built-in navigation bar is hidden, and a row of four step
 * buttons around a year and month label is inserted at the top of the widget's own layout. The
 * buttons call the base class's page-stepping methods, and the resulting currentPageChanged
 * updates the label. paintCell gives each date one of four looks, tested in order: selected,
 * listed in m_showDates, inside the date range (base painting), or outside it. setShowDates
 * replaces the list and repaints the day view.
 */
#include "orv_calendar.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace {

const QColor kSelectedColor(0, 145, 255);
const QColor kTextColor(85, 85, 85);
const QColor kOutOfRangeBack(249, 249, 249);
const QColor kOutOfRangeText(220, 220, 220);

// The header buttons draw no frame: with a transparent background alone the
// platform style would still paint its button frame, in a palette whose
// button colour is transparent, which shows as black boxes.
const char *const kStyleSheet =
    "#orv_calendar QAbstractItemView { outline: none; }"
    "#orv_calendar #top_widget { background: #fff; }"
    "#orv_calendar #top_widget #date_label { color: #555; }"
    "#orv_calendar #top_widget .date_btn { color: #555; font-size: 20px; background: transparent;"
    " border: none; }"
    "#orv_calendar #top_widget .date_btn:hover { color: #0091ff; }";

// The cell inset by 3 pixels at top and bottom.
QRect insetCell(const QRect &rect)
{
    // Example: a cell at y 10 with height 30 becomes y 13 with height 24.
    return rect.adjusted(0, 3, 0, -3);
}

QFont boldFont()
{
    QFont font;
    // 75 is the bold weight on Qt 5's 0 to 99 scale.
    font.setWeight(75);
    return font;
}

} // namespace

OrvCalendar::OrvCalendar(QWidget *parent)
    : QCalendarWidget(parent)
{
    initControl();
}

void OrvCalendar::initControl()
{
    // Every selector starts with #orv_calendar, so the rules only match once the object name set
    // next is in place.
    setStyleSheet(QString::fromLatin1(kStyleSheet));
    setObjectName(QStringLiteral("orv_calendar"));
    // Hidden because the inserted top widget takes the navigation bar's place.
    setNavigationBarVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);

    // One format for the header and all seven weekdays: weekends look alike.
    QTextCharFormat format;
    format.setForeground(QBrush(kTextColor, Qt::SolidPattern));
    format.setBackground(QBrush(Qt::white, Qt::SolidPattern));
    setHeaderTextFormat(format);
    // Qt::Monday is 1 and Qt::Sunday is 7, so the loop covers all seven days.
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day), format);

    initTopWidget();
    // Direct, so the label changes within the same call that turns the page.
    connect(this, &QCalendarWidget::currentPageChanged, this, &OrvCalendar::setDateLabelText,
            Qt::DirectConnection);
}

void OrvCalendar::initTopWidget()
{
    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("top_widget"));
    top->setFixedHeight(40);
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Parented to the calendar for now; adding them to the top widget's layout moves them into
    // that widget.
    m_prevYearBtn = new QPushButton(QStringLiteral("<<"), this);
    m_prevMonthBtn = new QPushButton(QStringLiteral("<"), this);
    m_nextMonthBtn = new QPushButton(QStringLiteral(">"), this);
    m_nextYearBtn = new QPushButton(QStringLiteral(">>"), this);
    m_dateLabel = new QLabel(this);
    m_dateLabel->setObjectName(QStringLiteral("date_label"));

    auto *layout = new QHBoxLayout(top);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(4);
    layout->addWidget(m_prevYearBtn);
    layout->addWidget(m_prevMonthBtn);
    layout->addStretch();
    layout->addWidget(m_dateLabel);
    layout->addStretch();
    layout->addWidget(m_nextMonthBtn);
    layout->addWidget(m_nextYearBtn);

    for (QPushButton *button : {m_prevYearBtn, m_prevMonthBtn, m_nextMonthBtn, m_nextYearBtn}) {
        setButtonStyle(button);
        connect(button, &QPushButton::clicked, this, &OrvCalendar::onBtnClicked);
    }

    // The row is placed above the day view only when the layout is a QVBoxLayout; otherwise it
    // joins no layout.
    if (auto *own = qobject_cast<QVBoxLayout *>(this->layout()))
        own->insertWidget(0, top);

    // The base class sends no page change at construction, so the label is filled here from the
    // selected date.
    setDateLabelText(selectedDate().year(), selectedDate().month());
}

void OrvCalendar::setButtonStyle(QPushButton *button)
{
    button->setFixedSize(25, 30);
    // The "class" property is what the .date_btn selector in the style sheet matches.
    button->setProperty("class", QStringLiteral("date_btn"));
    button->setCursor(Qt::PointingHandCursor);
}

void OrvCalendar::setDateLabelText(int year, int month)
{
    // Numbers are not padded: year 2024 and month 5 show as "2024", "5".
    m_dateLabel->setText(QStringLiteral("%1 年 %2 月").arg(year).arg(month));
}

void OrvCalendar::setShowDates(const QList<QDate> &dates)
{
    m_showDates = dates;
    // The day table is found by its type; without this update the new marks would wait for some
    // other repaint.
    if (auto *view = findChild<QAbstractItemView *>())
        view->viewport()->update();
}

void OrvCalendar::onBtnClicked()
{
    QObject *button = sender();
    // Any caller other than one of the four buttons, including a direct call with no sender,
    // changes nothing.
    if (button == m_prevYearBtn)
        showPreviousYear();
    else if (button == m_prevMonthBtn)
        showPreviousMonth();
    else if (button == m_nextYearBtn)
        showNextYear();
    else if (button == m_nextMonthBtn)
        showNextMonth();
}

void OrvCalendar::paintCell(QPainter *painter, const QRect &rect, const QDate &date) const
{
    const QString day = QString::number(date.day());

    // Tested before the marked dates, so a selected date that is also listed looks selected.
    if (date == selectedDate()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(kSelectedColor);
        // Same 3-pixel inset as insetCell, with rounded corners of radius 3.
        painter->drawRoundedRect(QRect(rect.x(), rect.y() + 3, rect.width(), rect.height() - 6), 3, 3);
        painter->setPen(Qt::white);
        painter->setFont(boldFont());
        painter->drawText(rect, Qt::AlignCenter, day);
        painter->restore();
    } else if (m_showDates.contains(date)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        painter->drawRect(insetCell(rect));
        painter->setPen(kSelectedColor);
        painter->setFont(boldFont());
        painter->drawText(rect, Qt::AlignCenter, day);
        painter->restore();
    } else if (date >= minimumDate() && date <= maximumDate()) {
        // Plain in-range dates keep the base class's look.
        QCalendarWidget::paintCell(painter, rect, date);
    } else {
        // Out-of-range dates get a pale background and pale text, without bold.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(kOutOfRangeBack);
        painter->drawRect(insetCell(rect));
        painter->setPen(kOutOfRangeText);
        painter->drawText(rect, Qt::AlignCenter, day);
        painter->restore();
    }
}
