// The set-aside reminders over a real list: every line of the list is named
// by an alert until its "确定" (or at the next start), and by none after it,
// whatever order the start's read, the mover's adds and the alerts come in.
// Each row is a script of events; it checks what the alerts named and what
// the next start would name.
#include "set_aside_list.h"
#include "set_aside_reminders.h"
#include "file_bytes.h"

#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestSetAsideReminders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void eachLineNamedUntilItsAnswer_data();
    void eachLineNamedUntilItsAnswer();

private:
    QString folder() const { return m_dir->path(); }
    // Runs one event of a script (see the table) on the reminders and the list.
    void run(const QString &step);
    void takeOff(const SetAsideList::Coverage &lines);
    void show(const QString &alert, const QStringList &chips, const SetAsideList::Coverage &coverage = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SetAsideReminders> m_reminders;
    QMap<QString, SetAsideReminders::AlertId> m_alerts; // open, by name
    QStringList m_named;                                // what every alert named, in order
};

void TestSetAsideReminders::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_reminders = std::make_unique<SetAsideReminders>();
    m_alerts.clear();
    m_named.clear();
}

void TestSetAsideReminders::takeOff(const SetAsideList::Coverage &lines)
{
    QString error;
    QVERIFY2(SetAsideList::remove(folder(), lines, &error), qPrintable(error));
}

void TestSetAsideReminders::show(const QString &alert, const QStringList &chips, const SetAsideList::Coverage &coverage)
{
    QVERIFY2(!m_alerts.contains(alert), qPrintable(alert));
    m_alerts.insert(alert, m_reminders->alertShown(chips, coverage));
    m_named << chips;
}

// "left A": a stopped run left a line of A (bytes as given, "\uFEFF" for the
// mark). "read": the start reads the list, and names it unless alerts name
// its chips. "burn fails A": a burn of A failed after a save: its add, and
// its alert "burn". "move adds A": the mover's add of A once it may (as
// listChips); "move adds A anyway": the same after a look that came before
// the alert naming A. "move reports A": the move's result reaches the page
// (also after a failed commit), and names what no alert names ("move").
// "answer X": "确定" on alert X.
void TestSetAsideReminders::run(const QString &step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString chip = words.last();
    QString error;
    if (step.startsWith(QLatin1String("left "))) {
        QFile list(SetAsideList::pathIn(folder()));
        QVERIFY(list.open(QIODevice::Append));
        QVERIFY(list.write(chip.toUtf8().replace("\\uFEFF", "\xEF\xBB\xBF") + "\r\n") > 0);
    } else if (step == QLatin1String("read")) {
        SetAsideList::Contents contents;
        QVERIFY2(SetAsideList::read(folder(), &contents, &error), qPrintable(error));
        const SetAsideReminders::StartList decision = m_reminders->listRead(contents);
        takeOff(decision.removeNow);
        if (decision.show)
            show(QStringLiteral("start"), contents.chips, contents.coverage);
    } else if (step.startsWith(QLatin1String("burn fails "))) {
        m_reminders->awaitAdd(chip);
        const QStringList awaiting = m_reminders->chipsAwaitingAdd();
        QVERIFY2(SetAsideList::add(folder(), awaiting, &error), qPrintable(error));
        m_reminders->addWritten(awaiting);
        show(QStringLiteral("burn"), {chip});
    } else if (step.startsWith(QLatin1String("move adds "))) {
        if (!step.endsWith(QLatin1String(" anyway")) && !m_reminders->mayList(chip))
            return;
        const QString added = words.at(2);
        QVERIFY2(SetAsideList::add(folder(), {added}, &error), qPrintable(error));
        m_reminders->addWritten({added});
    } else if (step.startsWith(QLatin1String("move reports "))) {
        SetAsideList::Coverage acknowledged;
        const QStringList toName = m_reminders->linesWritten({chip}, &acknowledged);
        takeOff(acknowledged);
        if (!toName.isEmpty())
            show(QStringLiteral("move"), toName);
    } else if (step.startsWith(QLatin1String("answer "))) {
        QVERIFY2(m_alerts.contains(chip), qPrintable(step));
        for (const SetAsideList::Coverage &lines : m_reminders->alertAnswered(m_alerts.take(chip)))
            takeOff(lines);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
    }
}

void TestSetAsideReminders::eachLineNamedUntilItsAnswer_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("named");     // by the alerts of the run, in order
    QTest::addColumn<QStringList>("openAfter"); // alerts still open at the end
    QTest::addColumn<QStringList>("nextStart"); // what the list names then

    QTest::newRow("start alert open while the move lists the chip")
        << QStringList{"left A", "read", "move adds A", "move reports A", "answer start"} << QStringList{"A"}
        << QStringList{} << QStringList{};
    QTest::newRow("the move's look came before the start alert: its line joins it")
        << QStringList{"left A", "read", "move adds A anyway", "move reports A", "answer start"} << QStringList{"A"}
        << QStringList{} << QStringList{};
    QTest::newRow("the move's line reported after its chip was answered goes at once")
        << QStringList{"left A", "read", "answer start", "move adds A anyway", "move reports A"} << QStringList{"A"}
        << QStringList{} << QStringList{};
    QTest::newRow("a failed commit, then a retry")
        << QStringList{"read", "move adds A", "move reports A", "move adds A", "move reports A", "answer move"}
        << QStringList{"A"} << QStringList{} << QStringList{};
    QTest::newRow("a failed commit, killed before the answer")
        << QStringList{"read", "move adds A", "move reports A", "move adds A", "move reports A"} << QStringList{"A"}
        << QStringList{"move"} << QStringList{"A"};
    QTest::newRow("a short list of a chip a burn named already")
        << QStringList{"left A", "burn fails A", "read", "answer burn"} << QStringList{"A"} << QStringList{}
        << QStringList{};
    QTest::newRow("a short list of a chip named, killed before the answer")
        << QStringList{"left A", "burn fails A", "read"} << QStringList{"A"} << QStringList{"burn"}
        << QStringList{"A"};
    QTest::newRow("a list naming other chips too is named")
        << QStringList{"left B", "left A", "burn fails A", "read", "answer burn", "answer start"}
        << QStringList{"A", "B", "A"} << QStringList{} << QStringList{};
    QTest::newRow("a line added after the start's alert stays")
        << QStringList{"left A", "read", "burn fails A", "answer start"} << QStringList{"A", "A"}
        << QStringList{"burn"} << QStringList{"A"};
    QTest::newRow("a chip line with a leading U+FEFF is the same chip")
        << QStringList{"left A", "left \\uFEFFA", "read", "move adds A", "answer start"} << QStringList{"A"}
        << QStringList{} << QStringList{};
}

void TestSetAsideReminders::eachLineNamedUntilItsAnswer()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, named);
    QFETCH(QStringList, openAfter);
    QFETCH(QStringList, nextStart);
    for (const QString &step : qAsConst(script)) {
        run(step);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(m_named, named);
    QCOMPARE(m_alerts.keys(), openAfter);
    SetAsideList::Contents contents;
    QString error;
    QVERIFY2(SetAsideList::read(folder(), &contents, &error), qPrintable(error));
    QCOMPARE(contents.chips, nextStart);
    QCOMPARE(contents.chipCount, qint64(nextStart.size()));
}

QTEST_GUILESS_MAIN(TestSetAsideReminders)
#include "tst_set_aside_reminders.moc"
