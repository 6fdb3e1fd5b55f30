/*
 * Tests OrvDialog's static helpers (alert, confirm, info, loading and closeLoading) by calling
 * them with no parent and then finding the boxes they show among the application's visible
 * top-level OrvDialogs. confirm blocks in its own event loop, so answerLater queues a zero-delay
 * timer that finds the active modal widget and clicks in it from inside that loop. Boxes that
 * delete themselves are watched through QPointer guards, and their deferred deletes are either
 * flushed by hand or awaited with QTRY. The shared OrvDialog::loadingDialog pointer carries state
 * across calls, and cleanup closes it and every open box so that no test sees another test's
 * dialogs.
 */
#include "orv_button.h"
#include "orv_dialog.h"
#include "private/orv_loading.h"
#include "private/wrapping_label.h"
#include "support/widget_lookup.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>

// Registers AlertClosing with the meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(OrvDialog::AlertClosing)

namespace {

// Only visible boxes are counted, so a box that is hidden but not yet deleted does not show up.
QList<OrvDialog*> openDialogs()
{
    QList<OrvDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<OrvDialog*>(widget); dialog && dialog->isVisible())
            dialogs << dialog;
    }
    return dialogs;
}

// Answers the question that confirm() shows once its event loop runs.
void answerLater(std::function<void(OrvDialog*)> answer)
{
    // The lambda holds a copy of answer. Anything answer captures by reference stays alive because
    // confirm() blocks until the box is answered.
    QTimer::singleShot(0, [answer] {
        // While confirm's loop runs, the active modal widget is the question box it shows.
        auto* dialog = qobject_cast<OrvDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        answer(dialog);
    });
}

// The message a box shows: its label with text (the separator has none).
QString messageText(const OrvDialog* box)
{
    // The first label with text is the message. The search covers only the content area, so the
    // title bar's label is never taken.
    for (const QLabel* label : box->contentArea()->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            return label->text();
    }
    return QString();
}

// Asks a message box to close: by Escape, its title bar's close button,
// close() from outside, the window system's close request (as Alt+F4) or
// its "确定".
void requestClose(OrvDialog* box, const QString& way)
{
    if (way == "escape") {
        QWidget* focus = box->focusWidget();
        // keyClick delivers to the widget it is given, so the key goes where focus is, or to the
        // box itself if nothing inside has focus.
        QTest::keyClick(focus ? focus : box, Qt::Key_Escape);
    } else if (way == "title bar close") {
        box->titleBar()->findChild<QPushButton*>("titlebar_close_btn")->click();
    } else if (way == "close()") {
        box->close();
    } else if (way == "window system close") {
        QVERIFY(box->windowHandle());
        // Closing through the QWindow takes the same route as a close request from the window
        // system, which is different from calling QWidget::close().
        box->windowHandle()->close();
    } else {
        // Any other value, including "ok", clicks the box's "确定" button.
        buttonWithText(box, "确定")->click();
    }
}

} // namespace

class TestMessageDialogs : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void alertReturnsAtOnceAndClosesOnOk();
    void alertClosing_data();
    void alertClosing();
    void buttonOnlyAlertGoesWithItsParent();
    void longMessageIsCut_data();
    void longMessageIsCut();
    void confirmAnswers_data();
    void confirmAnswers();
    void infoClosesAfterItsTime();
    void infoWithNegativeTimeStays();
    void loadingKeepsOneBox();
    void closeLoadingTwiceDoesNothingMore();
    void loadingForgetsDismissedBox();
    void loadingColours_data();
    void loadingColours();
};

void TestMessageDialogs::cleanup()
{
    // The loading box is closed first through closeLoading so the shared pointer is cleared, then
    // every other visible box is closed.
    OrvDialog::closeLoading();
    for (OrvDialog* dialog : openDialogs())
        dialog->close();
    // Runs pending events, including timers queued at zero delay, before the deferred deletes are
    // flushed.
    QTest::qWait(0);
    // Deletes every object scheduled with deleteLater, so the next test starts with no leftover
    // dialogs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestMessageDialogs::alertReturnsAtOnceAndClosesOnOk()
{
    // WHEN alert is called, it returns the box it shows.
    OrvDialog* box = OrvDialog::alert(nullptr, "保存成功", true);
    QCOMPARE(openDialogs(), QList<OrvDialog*>{box});
    // Guards the box so its deletion can be seen. The raw pointer would dangle.
    QPointer<OrvDialog> guard = box;
    QVERIFY(box->isModal());
    QCOMPARE(box->width(), 300);
    QCOMPARE(box->titleBar()->findChild<QLabel*>("titlebar_text")->text(), QString("提示"));
    QVERIFY(box->contentArea()->findChildren<QLabel*>().first()->text() == "保存成功");

    // THEN "确定" closes and deletes it.
    QPushButton* ok = buttonWithText(box, "确定");
    // The OK button must be an OrvButton, 80 pixels wide.
    QVERIFY(qobject_cast<OrvButton*>(ok));
    QCOMPARE(ok->width(), 80);
    QTest::mouseClick(ok, Qt::LeftButton);
    // Polls because the box is deleted later, not during the click.
    QTRY_VERIFY(guard.isNull());
}

void TestMessageDialogs::alertClosing_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<OrvDialog::AlertClosing>("closing");
    QTest::addColumn<bool>("closes");
    // Four ways of closing times two modes: Any lets each of them close the box, and OnlyByButton
    // refuses all four.
    for (const char* way : {"escape", "title bar close", "close()", "window system close"}) {
        QTest::addRow("%s, any", way) << way << OrvDialog::AlertClosing::Any << true;
        QTest::addRow("%s, only by button", way) << way << OrvDialog::AlertClosing::OnlyByButton << false;
    }
    QTest::newRow("ok, any") << "ok" << OrvDialog::AlertClosing::Any << true;
    // The "确定" button closes the box in both modes.
    QTest::newRow("ok, only by button") << "ok" << OrvDialog::AlertClosing::OnlyByButton << true;
}

void TestMessageDialogs::alertClosing()
{
    QFETCH(QString, way);
    QFETCH(OrvDialog::AlertClosing, closing);
    QFETCH(bool, closes);

    // GIVEN a shown alert.
    QPointer<OrvDialog> box = OrvDialog::alert(nullptr, "警告", "芯片 A1 已搁置", true, closing);
    QVERIFY(box && box->isVisible());

    // WHEN it is asked to close.
    requestClose(box, way);
    // Flushes deferred deletes so the guard is already null when the box accepted the request,
    // without waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // THEN it is gone, or it stays until its "确定".
    if (closes) {
        QVERIFY(box.isNull());
        return;
    }
    // A refused request leaves the box shown. The button still closes and deletes it, so the test
    // ends with no box.
    QVERIFY(box && box->isVisible());
    requestClose(box, "ok");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(box.isNull());
}

void TestMessageDialogs::buttonOnlyAlertGoesWithItsParent()
{
    auto parent = std::make_unique<QWidget>();
    parent->show();
    QPointer<OrvDialog> box =
        OrvDialog::alert(parent.get(), "警告", "芯片 A1 已搁置", true, OrvDialog::AlertClosing::OnlyByButton);
    // Destroying the parent must destroy the box with it, even though the box refuses every other
    // way of closing.
    parent.reset();
    QVERIFY(box.isNull());
}

void TestMessageDialogs::longMessageIsCut_data()
{
    QTest::addColumn<bool>("question");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const int max = WrappingLabel::maxLength;
    // One megabyte of a single word with no space to wrap at.
    const QString word(1024 * 1024, 'x');
    // Cut text keeps max - 1 characters and adds the ellipsis, so what is shown is max units long.
    const QString wordCut = word.left(max - 1) + "…";
    QTest::newRow("1 MiB word, alert") << false << word << wordCut;
    QTest::newRow("1 MiB word, question") << true << word << wordCut;
    const QString atLimit(max, 'y');
    // Exactly maxLength units are shown unchanged, with no ellipsis.
    QTest::newRow("at the limit") << false << atLimit << atLimit;
    // A character of two UTF-16 units across the cut goes whole.
    const QString before(max - 2, 'z');
    // before fills units 0 to max - 3. The emoji takes units max - 2 and max - 1, so keeping max -
    // 1 units would split it. It is dropped whole, leaving max - 2 letters and the ellipsis.
    QTest::newRow("pair across the cut") << false << before + QString::fromUcs4(U"😀") + "tail" << before + "…";
}

void TestMessageDialogs::longMessageIsCut()
{
    QFETCH(bool, question);
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QString message;
    if (question) {
        // confirm blocks, so the message is read inside its loop, before "确定" ends it.
        answerLater([&](OrvDialog* dialog) {
            message = messageText(dialog);
            buttonWithText(dialog, "确定")->click();
        });
        OrvDialog::confirm(nullptr, text);
    } else {
        // alert returns at once, so its box is read straight away. cleanup closes it later.
        message = messageText(OrvDialog::alert(nullptr, text, true));
    }
    QCOMPARE(message, shown);
}

void TestMessageDialogs::confirmAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::newRow("ok") << "确定" << 1;
    QTest::newRow("cancel") << "取消" << 0;
    // For this row the string is the close button's object name, not a button text.
    QTest::newRow("title bar close") << "titlebar_close_btn" << 0;
}

void TestMessageDialogs::confirmAnswers()
{
    QFETCH(QString, answer);
    QFETCH(int, result);

    QString title;
    answerLater([&](OrvDialog* dialog) {
        title = dialog->titleBar()->findChild<QLabel*>("titlebar_text")->text();
        // Strings starting with "titlebar" are object names. All others are button texts.
        QPushButton* button = answer.startsWith("titlebar")
            ? dialog->findChild<QPushButton*>(answer)
            : buttonWithText(dialog, answer);
        QVERIFY(button);
        button->click();
    });
    // Returns only after the queued answer has clicked. The result is 1 for "确定" and 0 for the
    // other two rows.
    QCOMPARE(OrvDialog::confirm(nullptr, "删除选中的ID？"), result);
    QCOMPARE(title, QString("操作确认"));
    // Polls until the answered box is no longer a visible dialog.
    QTRY_VERIFY(openDialogs().isEmpty());
}

void TestMessageDialogs::infoClosesAfterItsTime()
{
    OrvDialog::info(nullptr, "已复制", 0);
    // The box is found by looking among the visible dialogs rather than through info's result.
    QCOMPARE(openDialogs().size(), 1);
    QPointer<OrvDialog> toast = openDialogs().first();
    // The toast has no title bar, is not modal and is 40 pixels high.
    QVERIFY(!toast->titleBar());
    QVERIFY(!toast->isModal());
    QCOMPARE(toast->height(), 40);
    // A time of 0 still closes the toast on its own, and it is deleted once events run.
    QTRY_VERIFY(toast.isNull());
}

void TestMessageDialogs::infoWithNegativeTimeStays()
{
    OrvDialog::info(nullptr, "一直显示", -1);
    QPointer<OrvDialog> toast = openDialogs().first();
    // Fifty milliseconds of event processing give any timer a chance to fire. The toast must still
    // be shown; cleanup closes it.
    QTest::qWait(50);
    QVERIFY(toast && toast->isVisible());
}

void TestMessageDialogs::loadingKeepsOneBox()
{
    OrvDialog::loading(nullptr, "第一个", true);
    // loadingDialog is a guarded pointer (it has isNull and data), held here to compare with the
    // next call's box.
    QPointer<OrvDialog> first = OrvDialog::loadingDialog;
    OrvDialog::loading(nullptr, "第二个", true);

    QCOMPARE(openDialogs().size(), 1);
    QCOMPARE(openDialogs().first(), OrvDialog::loadingDialog.data());
    // The second call builds a new box instead of reusing the first one. The first is deleted
    // afterwards, so openDialogs sees only one.
    QVERIFY(OrvDialog::loadingDialog != first);
    QTRY_VERIFY(first.isNull());
    QVERIFY(OrvDialog::loadingDialog->isModal());
}

void TestMessageDialogs::closeLoadingTwiceDoesNothingMore()
{
    OrvDialog::loading(nullptr, "加载中", false);
    QPointer<OrvDialog> box = OrvDialog::loadingDialog;
    OrvDialog::closeLoading();
    // closeLoading clears the shared pointer at once, even though the box itself goes away later.
    QVERIFY(OrvDialog::loadingDialog.isNull());
    // A second call with the pointer already null must do nothing.
    OrvDialog::closeLoading();
    QTRY_VERIFY(box.isNull());
    QVERIFY(openDialogs().isEmpty());
}

void TestMessageDialogs::loadingForgetsDismissedBox()
{
    // GIVEN a busy box dismissed with Escape (the box deletes itself).
    OrvDialog::loading(nullptr, "加载中", true);
    OrvDialog* box = OrvDialog::loadingDialog;
    QVERIFY(box);
    QTest::keyClick(box, Qt::Key_Escape);
    // The shared pointer becomes null by itself once the dismissed box is deleted.
    QTRY_VERIFY(OrvDialog::loadingDialog.isNull());

    // THEN a later closeLoading finds nothing to close, and a new box works.
    OrvDialog::closeLoading();
    OrvDialog::loading(nullptr, "再次加载", true);
    QVERIFY(OrvDialog::loadingDialog);
    QCOMPARE(openDialogs().size(), 1);
}

void TestMessageDialogs::loadingColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("labelStyle");
    QTest::newRow("dark") << true << "background: rgba(0, 0, 0, 0.6);" << "color: #fcfcfc";
    QTest::newRow("light") << false << "background: rgba(0, 0, 0, 0);" << "color: #2f2f2f";
}

void TestMessageDialogs::loadingColours()
{
    QFETCH(bool, dark);
    QFETCH(QString, background);
    QFETCH(QString, labelStyle);

    OrvDialog::loading(nullptr, "加载中", dark);
    OrvDialog* box = OrvDialog::loadingDialog;
    // contains rather than equality, because the content area's style sheet holds more than this
    // rule.
    QVERIFY(box->contentArea()->styleSheet().contains(background));
    auto* label = box->contentArea()->findChild<QLabel*>();
    QCOMPARE(label->text(), QString("加载中"));
    QCOMPARE(label->styleSheet(), labelStyle);

    // The spinner at radius 30 is 76 x 76.
    QWidget* spinner = nullptr;
    // The spinner is taken as the last widget below the content area that is not the label.
    // findChildren also searches grandchildren.
    for (QWidget* child : box->contentArea()->findChildren<QWidget*>()) {
        if (child != label)
            spinner = child;
    }
    QVERIFY(spinner);
    QCOMPARE(spinner->size(), QSize(76, 76));

    // The ring: fixed positions clockwise from the right, sizes 1..8 that
    // walk one place per tick (the largest takes the place after it).
    const auto* ring = static_cast<OrvLoading*>(spinner);
    // Eight places 45 degrees apart at radius 30, with y pointing down. For example, 30 × cos 45°
    // ≈ 21.2 rounds to 21, which gives (21, 21) at the lower right.
    const QList<QPoint> positions = {{30, 0}, {21, 21}, {0, 30}, {-21, 21}, {-30, 0}, {-21, -21}, {0, -30}, {21, -21}};
    const QVector<OrvLoading::Dot> before = ring->dots();
    QCOMPARE(before.size(), 8);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(QPoint(before[i].x, before[i].y), positions[i]);
    // A light box draws its dots in blue, and a dark box uses the label's light text colour.
    QCOMPARE(ring->color(), dark ? QColor("#fcfcfc") : QColor(0, 145, 255));
    // Waits until at least one tick has changed the size at place 0.
    QTRY_VERIFY(ring->dots()[0].radius != before[0].radius);
    // Usually one tick; a slow machine may have seen more. Every size moved
    // the same number of places clockwise.
    const QVector<OrvLoading::Dot> after = ring->dots();
    int steps = 1;
    // Looks for the place that now holds place 0's former size. The search starts at 1 because
    // place 0's size has changed. With one tick it stops at steps = 1.
    while (steps < 8 && after[steps].radius != before[0].radius)
        ++steps;
    // The sizes 1 to 8 are all different, so the old size must turn up at some place from 1 to 7.
    QVERIFY(steps < 8);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(after[(i + steps) % 8].radius, before[i].radius);
}

QTEST_MAIN(TestMessageDialogs)
#include "tst_message_dialogs.moc"
