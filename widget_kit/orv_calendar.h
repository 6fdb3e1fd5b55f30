#ifndef ORV_CALENDAR_H
#define ORV_CALENDAR_H

#include <QCalendarWidget>
#include <QDate>
#include <QList>

#include "orvui_export.h"

class QLabel;
class QPushButton;

// Month calendar with its own year/month header in place of Qt's navigation
// bar, a flat grey-on-white look, and a list of dates to mark.
class ORVUI_EXPORT OrvCalendar : public QCalendarWidget
{
    Q_OBJECT
public:
    explicit OrvCalendar(QWidget *parent = nullptr);

    void setDateLabelText(int year, int month);
    // The marks show from the next painting of the month view on.
    void setShowDates(const QList<QDate> &dates);

protected:
    void paintCell(QPainter *painter, const QRect &rect, const QDate &date) const override;

private slots:
    void onBtnClicked();

private:
    void initControl();
    void initTopWidget();
    void setButtonStyle(QPushButton *button);

    QPushButton *m_prevYearBtn = nullptr;
    QPushButton *m_prevMonthBtn = nullptr;
    QPushButton *m_nextYearBtn = nullptr;
    QPushButton *m_nextMonthBtn = nullptr;
    QLabel *m_dateLabel = nullptr;
    QList<QDate> m_showDates;
};

#endif // ORV_CALENDAR_H
