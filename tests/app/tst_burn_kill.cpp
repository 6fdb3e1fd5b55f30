// A program that dies at any moment of a burn never puts one value on two
// chips and never loses a record. A child process (this program started
// again) burns one chip and is stopped with _exit, no destructors run, at a
// chosen transfer or around the commit; the virtual chip dies with it, so
// the child writes what the chip saved first. A fresh page on the same
// folder then starts and burns the next chip. Two programs sharing one
// folder, with failing commits, take turns the same way.
#include "app_settings.h"
#include "burn_record_store.h"
#include "key_database.h"
#include "record_mover.h"
#include "set_aside_list.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "support/record_files.h"
#include "temp_work_dir.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <memory>

#include <unistd.h>

using namespace data_source_fixture;

namespace {

constexpr int noKill = -1;
constexpr int killBeforeCommit = -2;
constexpr int killAfterCommit = -3;

const QByteArray firstChip = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";
const QByteArray secondChip = "b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1";
const QByteArray rows = "SN1,M1\nSN2,M2\nSN3,M3\nSN4,M4\nSN5,M5\nSN6,M6\nSN7,M7\nSN8,M8\n";

QString chipText(const QByteArray& hex)
{
    return QString::fromLatin1(hex.toUpper());
}

// What a child saw of its burn.
struct ChildReport {
    bool ran = false;
    bool killed = false;
    int transfers = 0;
    int writeAheadAt = -1; // the first transfer after which the records were on disk
    int saveStart = -1;    // the first transfer of the user-ID save command
    QMap<QString, QByteArray> saved; // "type name" -> value the chip saved
};

// Runs the event loop until the condition holds (at most 10 s).
template<typename Condition>
bool waitFor(Condition condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(5);
    return condition();
}

void savedValuesOf(const vchip::ChipPtr& chip, QTextStream& out)
{
    for (const QString& type : {QStringLiteral("userid"), QStringLiteral("efuse")}) {
        const QMap<QString, QByteArray> saved = chip->savedValues(type);
        for (auto it = saved.begin(); it != saved.end(); ++it) {
            if (it.key() != QLatin1String("lock"))
                out << "saved " << type << ' ' << it.key() << ' ' << it.value().toHex() << '\n';
        }
    }
}

// ---- the child: one burn, stopped at a chosen point --------------------

int runBurnChild(const QStringList& args)
{
    // args: --burn-child <folder> <kill point> <chip ID hex> <report file> [fail-efuse-save]
    QDir::setCurrent(args.at(2));
    const int killAt = args.at(3).toInt();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    AppSettings::getInstance().setAutoBurn(false);
    auto chip = chipfixture::freshChip();
    chip->setChipId(QByteArray::fromHex(args.at(4).toLatin1()));
    if (args.value(6) == QLatin1String("fail-efuse-save"))
        chip->failTextCommand("efuse save"); // the user IDs are saved, then the burn fails
    QFile reportFile(args.at(5));
    if (!reportFile.open(QIODevice::WriteOnly))
        return 2;

    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    page.nextPath = QDir::current().filePath(QStringLiteral("rows.txt"));
    if (!waitFor([&] { return !probe.moving(); }))
        return 3;
    probe.openButton()->click();
    page.checkDevice();
    if (!probe.burnEnabled())
        return 4;
    chip->clearRecord();

    const QString writeAheadPath = record_files::writeAheadFile(QDir::currentPath());
    int transfers = 0;
    int writeAheadAt = -1;
    QList<int> packetsAfter; // packets the chip had seen after each transfer
    const auto report = [&](bool killed) {
        QTextStream out(&reportFile);
        out << "killed " << int(killed) << "\ntransfers " << transfers << "\nwriteAheadAt " << writeAheadAt << '\n';
        const QList<vchip::Packet> packets = chip->packets();
        for (int i = 0; i < packets.size(); ++i) {
            if (packets.at(i).data != "userid save")
                continue;
            // The run-command request: header, text length, text.
            for (int t = 0; t < packetsAfter.size(); ++t) {
                if (packetsAfter.at(t) > i - 2) {
                    out << "saveStart " << t << '\n';
                    break;
                }
            }
        }
        savedValuesOf(chip, out);
        out.flush();
        reportFile.flush();
        ::fsync(reportFile.handle());
    };
    vchip::setTransferObserver([&] {
        const int index = transfers++;
        packetsAfter << chip->packets().size();
        if (writeAheadAt < 0 && QFileInfo(writeAheadPath).size() > 0)
            writeAheadAt = index;
        if (index == killAt) {
            report(true);
            ::_exit(0);
        }
    });
    BurnRecordStore::setCommitObserver([&](BurnRecordStore::CommitStep step) {
        if ((step == BurnRecordStore::CommitStep::BeforeCommit && killAt == killBeforeCommit)
            || (step == BurnRecordStore::CommitStep::AfterCommit && killAt == killAfterCommit)) {
            report(true);
            ::_exit(0);
        }
        return true;
    });
    probe.burnButton()->click();
    if (!probe.waitForBurnEnd())
        return 5;
    vchip::setTransferObserver(nullptr);
    report(false);
    return 0;
}

// ---- the child: a start whose move of cut-off burns is stopped ----------

int runMoveChild(const QStringList& args)
{
    // args: --move-child <folder> <kill|close>: killed just after the move's
    // first commit, or the window closed while the move runs.
    QDir::setCurrent(args.at(2));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const bool kill = args.at(3) == QLatin1String("kill");
    std::atomic_bool committed{false};
    RecordMover::setCommitObserver([&] {
        committed = true;
        // Killed now, or the window closes meanwhile.
        QThread::msleep(kill ? 60000 : 200);
    });
    auto page = std::make_unique<DialogFreeKeyTab>();
    if (!waitFor([&] { return committed.load(); }))
        return 6;
    if (kill)
        ::_exit(0); // from the GUI thread while the move waits just after its commit
    page.reset();
    return 0;
}

// ---- the child: a program that burns a chip whenever asked -------------

int runTakingTurnsChild(const QStringList& args)
{
    // args: --turns-child <folder> <fail commits: 1 or 0>; then from stdin
    // "burn <chip ID hex>" per chip, answered on stdout by "sn: " and the
    // value of sn the chip saved ("-" for none).
    QDir::setCurrent(args.at(2));
    const bool failCommits = args.at(3) == QLatin1String("1");
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    AppSettings::getInstance().setAutoBurn(false);
    vchip::ChipPtr chip = chipfixture::freshChip();
    vchip::detach(chip);
    BurnRecordStore::setCommitObserver([failCommits](BurnRecordStore::CommitStep step) {
        return !(failCommits && step == BurnRecordStore::CommitStep::BeforeCommit);
    });
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    page.nextPath = QDir::current().filePath(QStringLiteral("rows.txt"));
    waitFor([&] { return !probe.moving(); });
    probe.acknowledgeAlerts();
    probe.openButton()->click();
    probe.settle(); // a load that waits for the record files to be read

    QTextStream in(stdin);
    QTextStream out(stdout);
    QString line;
    while (in.readLineInto(&line)) {
        vchip::detach(chip);
        page.checkDevice();
        chip = vchip::attach(QStringLiteral("1:2-3"));
        chip->setChipId(QByteArray::fromHex(line.section(' ', 1).toLatin1()));
        // What the operator does: acknowledge, wait for the button, press it.
        page.checkDevice();
        waitFor([&] {
            probe.acknowledgeAlerts();
            return probe.burnEnabled() || probe.pendingRows().isEmpty();
        });
        if (probe.burnEnabled()) {
            probe.burnButton()->click();
            probe.waitForBurnEnd();
        }
        const QByteArray sn = chip->savedValue(QStringLiteral("userid"), QStringLiteral("sn"));
        out << "sn: " << (sn.isEmpty() ? QByteArray("-") : sn) << Qt::endl; // the library writes here too
    }
    probe.acknowledgeAlerts();
    waitFor([&] { return !probe.moving(); });
    return 0;
}

} // namespace

class TestBurnKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void killedAnywhere_data();
    void killedAnywhere();
    void twoProgramsTakeTurns();
    void setAsideAlertSurvives_data();
    void setAsideAlertSurvives();

private:
    bool prepareFolder(int macType);
    ChildReport runChild(int killAt, const QByteArray& chipHex, const QString& fault = QString());
    void addRows(const char* variant, int macType);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestBurnKill::initTestCase()
{
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    AppSettings::getInstance().setAutoBurn(false);
    if (!qEnvironmentVariableIsSet("KILL_DEBUG"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestBurnKill::init()
{
    BurnRecordStore::setCommitObserver(nullptr);
}

void TestBurnKill::cleanup()
{
    orvupg_exit();
    vchip::reset();
}

bool TestBurnKill::prepareFolder(int macType)
{
    for (const QString& file : {record_files::unsavedFile(m_workDir->path()),
                                record_files::writeAheadFile(m_workDir->path()), SetAsideList::pathIn(m_workDir->path())})
        QFile::remove(file);
    return m_workDir->resetDatabase() && addUsedSetting("mac", false, macType) > 0
        && writeFile(m_workDir->filePath("rows.txt"), rows);
}

ChildReport TestBurnKill::runChild(int killAt, const QByteArray& chipHex, const QString& fault)
{
    ChildReport report;
    const QString reportPath = m_workDir->filePath("child_report.txt");
    QFile::remove(reportPath);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--burn-child", m_workDir->path(), QString::number(killAt), QString::fromLatin1(chipHex), reportPath,
                 fault});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return report;
    QFile file(reportPath);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    report.ran = true;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.first() == "killed")
            report.killed = words.value(1) == "1";
        else if (words.first() == "transfers")
            report.transfers = words.value(1).toInt();
        else if (words.first() == "writeAheadAt")
            report.writeAheadAt = words.value(1).toInt();
        else if (words.first() == "saveStart")
            report.saveStart = words.value(1).toInt();
        else if (words.first() == "saved" && words.size() == 4)
            report.saved.insert(words.at(1) + ' ' + words.at(2), QByteArray::fromHex(words.at(3)));
    }
    return report;
}

// Kill points: every transfer from the user-ID save on, every eighth one
// before it and those around the write-ahead, and both sides of the commit.
void TestBurnKill::addRows(const char* variant, int macType)
{
    QVERIFY(prepareFolder(macType));
    const ChildReport reference = runChild(noKill, firstChip);
    QVERIFY2(reference.ran && reference.saveStart > 0 && reference.writeAheadAt >= 0,
             "the reference burn did not run");
    QVERIFY2(reference.writeAheadAt < reference.saveStart, "records written ahead after a save began");
    QList<int> points{killBeforeCommit, killAfterCommit};
    for (int t = 0; t < reference.transfers; ++t) {
        if (t >= reference.saveStart || t % 8 == 0 || qAbs(t - reference.writeAheadAt) <= 1)
            points << t;
    }
    for (int point : qAsConst(points)) {
        QTest::addRow("%s: killed at %s", variant,
                      point == killBeforeCommit  ? "just before the commit"
                          : point == killAfterCommit ? "just after the commit"
                                                     : qPrintable(QStringLiteral("transfer %1").arg(point)))
            << macType << point << reference.writeAheadAt << reference.saveStart;
    }
}

void TestBurnKill::killedAnywhere_data()
{
    QTest::addColumn<int>("macType");
    QTest::addColumn<int>("killAt");
    QTest::addColumn<int>("writeAheadAt");
    QTest::addColumn<int>("saveStart");
    addRows("user IDs", 1);
    addRows("with an eFuse ID", 2);
}

void TestBurnKill::killedAnywhere()
{
    QFETCH(int, macType);
    QFETCH(int, killAt);
    QFETCH(int, writeAheadAt);
    QFETCH(int, saveStart);
    QVERIFY(prepareFolder(macType));

    // GIVEN a program killed at that point of a burn
    const ChildReport killed = runChild(killAt, firstChip);
    QVERIFY(killed.ran && killed.killed);

    // WHEN a fresh program starts on the folder
    const bool writtenAhead = killAt < noKill || killAt >= writeAheadAt;
    const bool cutOff = writtenAhead && killAt != killAfterCommit;
    if (cutOff)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^A burn was cut off when the program stopped"));
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QTRY_VERIFY(!probe.moving());

    // THEN it names the chip exactly when a burn was cut off after its write-ahead
    const QStringList alerts = probe.alertTexts();
    QCOMPARE(alerts.size(), cutOff ? 1 : 0);
    if (cutOff)
        QVERIFY(alerts.first().contains(chipText(firstChip)));
    probe.acknowledgeAlerts();

    // AND it burns the next chip with a value no other chip has
    auto second = chipfixture::freshChip();
    second->setChipId(QByteArray::fromHex(secondChip));
    page->nextPath = m_workDir->filePath("rows.txt");
    probe.openButton()->click();
    page->checkDevice();
    QVERIFY(probe.burnEnabled());
    probe.burnButton()->click();
    // Dozens of these programs run at once on a loaded build machine: the
    // time bound only catches a hang.
    QElapsedTimer burning;
    burning.start();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.isBurning(), 60000);
    if (burning.elapsed() > 5000)
        qWarning() << "The burn after the kill took" << burning.elapsed() << "ms";
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));

    const QByteArray firstSn = killed.saved.value("userid sn");
    const QByteArray secondSn = second->savedValue("userid", "sn");
    QVERIFY2(firstSn != secondSn, "one unique value on two chips");
    // A row comes back only when no save reached the chip.
    if (secondSn == "SN1")
        QVERIFY(killAt >= 0 && killAt < saveStart);

    // AND every value a chip saved is recorded, each unique value once
    const QList<burn_record> records = record_files::allRecords(m_workDir->path());
    for (auto it = killed.saved.begin(); it != killed.saved.end(); ++it)
        QVERIFY2(record_files::hasRecord(records, chipText(firstChip), it.key().section(' ', 1), it.value()),
                 qPrintable(it.key()));
    QVERIFY(record_files::hasRecord(records, chipText(secondChip), "sn", secondSn));
    QCOMPARE(record_files::repeatedValues(records, QStringLiteral("sn")), 0);
}

// Two programs on one folder burn in turn; one of them never gets its
// commits through. Each sees the other's records, in the database or in the
// files, before it touches a chip.
void TestBurnKill::twoProgramsTakeTurns()
{
    QVERIFY(prepareFolder(1));
    QProcess programs[2];
    for (int i = 0; i < 2; ++i) {
        programs[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        programs[i].start(QCoreApplication::applicationFilePath(),
                          {"--turns-child", m_workDir->path(), i == 0 ? "1" : "0"});
        QVERIFY(programs[i].waitForStarted());
    }
    QMap<QString, QByteArray> burned; // chip ID -> sn it saved
    for (int turn = 0; turn < 6; ++turn) {
        QProcess& program = programs[turn % 2];
        const QByteArray chip = QByteArray(30, 'c') + QByteArray::number(turn + 10);
        program.write("burn " + chip + '\n');
        QByteArray answer;
        while (!answer.startsWith("sn: ")) {
            while (!program.canReadLine())
                QVERIFY(program.waitForReadyRead(30000));
            answer = program.readLine().trimmed();
        }
        const QByteArray sn = answer.mid(4);
        QVERIFY2(sn != "-", qPrintable(QStringLiteral("turn %1 burned nothing").arg(turn)));
        QVERIFY2(!burned.values().contains(sn),
                 qPrintable(QStringLiteral("turn %1: %2 on two chips").arg(turn).arg(QString::fromLatin1(sn))));
        burned.insert(chipText(chip), sn);
    }
    for (QProcess& program : programs) {
        program.closeWriteChannel();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
    }
    // Every chip's value is recorded once, in the database or a file.
    const RecordMoveResult moved = RecordMover::moveNow(m_workDir->databaseFile());
    QVERIFY2(moved.ok(), qPrintable(moved.error));
    const QList<burn_record> records = KeyDatabase::getInstance().queryBurnRecords("sn", QString());
    QCOMPARE(records.size(), burned.size());
    for (const burn_record& record : records)
        QCOMPARE(burned.value(record.chip_id), record.key_value.toLatin1());
    QVERIFY(!QFile::exists(record_files::unsavedFile(m_workDir->path())));
    QVERIFY(!QFile::exists(record_files::writeAheadFile(m_workDir->path())));
}

// The alert naming chips to set aside is not lost with the program: a
// start after the program stopped before the operator acknowledged it names
// the chips again.
void TestBurnKill::setAsideAlertSurvives_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("chips");
    QTest::newRow("killed after the move's commit") << "kill" << 1;
    QTest::newRow("window closed during the start-up move") << "close" << 3000;
    QTest::newRow("killed after the commit of a burn that failed after a save") << "burn" << 1;
}

void TestBurnKill::setAsideAlertSurvives()
{
    QFETCH(QString, stop);
    QFETCH(int, chips);
    QVERIFY(prepareFolder(stop == "burn" ? 2 : 1));
    QStringList named;
    if (stop == "burn") {
        const ChildReport killed = runChild(killAfterCommit, firstChip, "fail-efuse-save");
        QVERIFY(killed.ran && killed.killed);
        QVERIFY(!killed.saved.value("userid sn").isEmpty());
        named << chipText(firstChip);
    } else {
        // GIVEN burns cut off after their records were written ahead
        QList<burn_record> cutOff;
        for (int i = 0; i < chips; ++i) {
            burn_record record;
            record.chip_id = QStringLiteral("D%1").arg(i, 31, 16, QLatin1Char('0')).toUpper();
            record.key_name = QStringLiteral("sn");
            record.key_value = QStringLiteral("CUT%1").arg(i);
            record.burn_time = QDateTime::fromSecsSinceEpoch(1700000000 + i);
            cutOff << record;
            named << record.chip_id;
        }
        QString error;
        QVERIFY(RecoveryFile::append(record_files::writeAheadFile(m_workDir->path()), cutOff, nullptr, &error));
        // WHEN the start that moves them in stops before the operator answered
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--move-child", m_workDir->path(), stop});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // THEN the next start names every chip: the list names those whose
    // records were committed, the move the others
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Chips that may hold values and were not yet set aside"));
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QTRY_VERIFY_WITH_TIMEOUT(!probe.moving() && !probe.alertTexts().isEmpty(), 60000);
    QVERIFY(probe.alertTexts().first().contains(named.first()));
    if (chips > 20)
        QVERIFY(probe.alertTexts().first().contains(QStringLiteral("个芯片（前 ")));
    for (const QString& chip : qAsConst(named))
        QVERIFY2(probe.alertCovers(chip), qPrintable(chip));
    const QList<burn_record> records = record_files::allRecords(m_workDir->path());
    for (const QString& chip : qAsConst(named))
        QVERIFY2(std::any_of(records.begin(), records.end(), [&](const burn_record& r) { return r.chip_id == chip; }),
                 qPrintable(chip));

    // AND once acknowledged, no later start names them
    probe.acknowledgeAlerts();
    page.reset();
    auto next = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe nextProbe(next.get());
    QTRY_VERIFY(!nextProbe.moving());
    QCoreApplication::processEvents();
    QVERIFY(nextProbe.alertTexts().isEmpty());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--burn-child"))
        return runBurnChild(args);
    if (args.value(1) == QLatin1String("--turns-child"))
        return runTakingTurnsChild(args);
    if (args.value(1) == QLatin1String("--move-child"))
        return runMoveChild(args);
    TestBurnKill test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_burn_kill.moc"
