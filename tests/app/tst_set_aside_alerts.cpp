// The ID burn page's alerts naming chips to set aside, and the list that
// keeps them over a stop: what an editor, a power cut or another program
// left in the list still reads; such an alert closes only by "确定", which takes its
// chips off the list; a chip is named in one alert, and one the operator was
// told about is not named again when its records move in later; and a
// record the database refuses is named once and burning goes on.
#include "app_settings.h"
#include "burn_record_store.h"
#include "key_database.h"
#include "record_mover.h"
#include "set_aside_list.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "support/record_files.h"
#include "temp_work_dir.h"

#include <QPushButton>
#include <QSemaphore>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

#include <sys/file.h>

using namespace data_source_fixture;
using namespace chipfixture;

namespace {

const QString connectedTip = QStringLiteral("设备已连接");
const QString successTip = QStringLiteral("烧写成功，请拔出设备");
const QString startListAlert = QStringLiteral("以下芯片可能已写入ID，但尚未确认隔离");
const QString cutOffAlert = QStringLiteral("程序上次停止时，以下芯片正在烧写");
const QChar replacement(QChar::ReplacementCharacter);

QByteArray utf16LittleEndianWithMark(const QString& text)
{
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// 200 bytes, none of them ASCII: no UTF-8 sequence, no line end, no NUL.
QByteArray garbageLine()
{
    QByteArray bytes;
    for (int i = 0; i < 200; ++i)
        bytes.append(char(0x80 + i % 0x80));
    return bytes;
}

QStringList alertsWith(const QStringList& alerts, const QString& text)
{
    QStringList found;
    for (const QString& alert : alerts) {
        if (alert.contains(text))
            found << alert;
    }
    return found;
}

} // namespace

class TestSetAsideAlerts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listReadsWhateverWasLeft_data();
    void listReadsWhateverWasLeft();
    void onlyOkCloses_data();
    void onlyOkCloses();
    void cutOffChipIsNamedOnce();
    void acknowledgedChipIsNotNamedAgain_data();
    void acknowledgedChipIsNotNamedAgain();
    void keptRecordsMoveInWithoutNaming_data();
    void keptRecordsMoveInWithoutNaming();
    void refusedRecordIsNamedOnce();
    void closingGivesUpRemovalsThatWaitForALock();

private:
    QString folder() const { return m_workDir->path(); }
    QString listPath() const { return SetAsideList::pathIn(folder()); }
    QString writeAheadFile() const { return record_files::writeAheadFile(folder()); }
    QString unsavedFile() const { return record_files::unsavedFile(folder()); }
    SetAsideList::Contents listed();
    // Waits until the page's work beside the window is done.
    void settle(DialogFreeKeyTab* page);
    // Loads the rows and has the page take the chip plugged in.
    void readyToBurn(DialogFreeKeyTab* page, const QByteArray& rows);
    // Presses "烧写" on the ready chip and waits for the burn (after a move
    // the press asked for first, if any).
    void burn(DialogFreeKeyTab* page, const vchip::ChipPtr& chip, const QByteArray& sn);
    // The chip goes, another one with that ID comes, as between two burns.
    vchip::ChipPtr replaceChip(DialogFreeKeyTab* page, const vchip::ChipPtr& chip, const QByteArray& chipIdHex);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestSetAsideAlerts::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    AppSettings::getInstance().setAutoBurn(false);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestSetAsideAlerts::init()
{
    for (const QString& file : {unsavedFile(), writeAheadFile(), listPath()}) {
        QFile::remove(file); // a FIFO too
        QDir(file).removeRecursively();
    }
    QVERIFY(m_workDir->resetDatabase());
}

void TestSetAsideAlerts::cleanup()
{
    RecordMover::setConnectionObserver(nullptr);
    RecordMover::setCommitObserver(nullptr);
    RecordMover::setInsertObserver(nullptr);
    BurnRecordStore::setCommitObserver(nullptr);
    orvupg_exit();
    vchip::reset();
}

SetAsideList::Contents TestSetAsideAlerts::listed()
{
    SetAsideList::Contents contents;
    QString error;
    if (!SetAsideList::read(folder(), &contents, &error))
        qWarning().noquote() << "The list cannot be read:" << error;
    return contents;
}

void TestSetAsideAlerts::settle(DialogFreeKeyTab* page)
{
    QVERIFY(KeyTabProbe(page).settle());
}

void TestSetAsideAlerts::readyToBurn(DialogFreeKeyTab* page, const QByteArray& rows)
{
    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, rows));
    KeyTabProbe(page).openButton()->click();
    page->checkDevice();
}

void TestSetAsideAlerts::burn(DialogFreeKeyTab* page, const vchip::ChipPtr& chip, const QByteArray& sn)
{
    KeyTabProbe probe(page);
    QTRY_VERIFY2(probe.burnEnabled(), qPrintable(probe.tip()));
    probe.burnButton()->click();
    settle(page);
    QCOMPARE(probe.tip(), successTip);
    QCOMPARE(chip->savedValue("userid", "sn"), sn);
}

vchip::ChipPtr TestSetAsideAlerts::replaceChip(DialogFreeKeyTab* page, const vchip::ChipPtr& chip,
                                               const QByteArray& chipIdHex)
{
    vchip::detach(chip);
    page->checkDevice();
    vchip::ChipPtr next = vchip::attach(QStringLiteral("1:2-3"));
    next->setChipId(QByteArray::fromHex(chipIdHex));
    page->checkDevice();
    return next;
}

// A list that an editor, a power cut or another program left: each names
// LISTED01, and a burn of PWLIST01 was cut off after its records were
// written ahead. The start names both chips, each in its alert; the move
// adds PWLIST01 to the list whatever its last line was; "确定" on both
// empties it, and burning goes on.
void TestSetAsideAlerts::listReadsWhateverWasLeft_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("unrecognised"); // what the start alert says of a line naming no chip
    QTest::newRow("three spaces without a line end") << QByteArray("LISTED01\r\n   ") << QString();
    QTest::newRow("NUL bytes at the end") << QByteArray("LISTED01\r\n\0\0\0", 13) << QString();
    QTest::newRow("UTF-16 LE with a byte-order mark")
        << utf16LittleEndianWithMark(QStringLiteral("LISTED01\r\n")) << QString();
    QTest::newRow("a line of 200 bytes that are no UTF-8")
        << QByteArray("LISTED01\r\n") + garbageLine() << QStringLiteral("清单第 2 行无法识别");
}

void TestSetAsideAlerts::listReadsWhateverWasLeft()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, unrecognised);
    QVERIFY(writeFile(listPath(), list));
    QVERIFY(writeFile(writeAheadFile(), "PWLIST01,sn,VAL1,1700000000\r\n"));

    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    settle(page.get());

    const QStringList alerts = probe.alertTexts();
    QCOMPARE(alerts.size(), 2);
    const QStringList atStart = alertsWith(alerts, startListAlert);
    const QStringList cutOff = alertsWith(alerts, cutOffAlert);
    QCOMPARE(atStart.size(), 1);
    QCOMPARE(cutOff.size(), 1);
    QVERIFY2(atStart.first().contains("LISTED01") && !atStart.first().contains("PWLIST01"), qPrintable(atStart.first()));
    QVERIFY2(cutOff.first().contains("PWLIST01"), qPrintable(cutOff.first()));
    if (unrecognised.isEmpty()) {
        // Blank lines and a list in UTF-16 show nothing they do not name.
        QVERIFY2(!atStart.first().contains(QStringLiteral("无法识别")), qPrintable(atStart.first()));
        QVERIFY2(!atStart.first().contains(replacement), qPrintable(atStart.first()));
    } else {
        QVERIFY2(atStart.first().contains(unrecognised), qPrintable(atStart.first()));
    }
    QCOMPARE(probe.alertedChips(), (QSet<QString>{"LISTED01", "PWLIST01"}));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "VAL1").chip_id, QStringLiteral("PWLIST01"));
    const SetAsideList::Contents before = listed();
    QCOMPARE(before.chips, (QStringList{"LISTED01", "PWLIST01"}));
    QCOMPARE(before.unrecognised.size(), unrecognised.isEmpty() ? 0 : 1);

    probe.acknowledgeAlerts();
    QVERIFY(probe.alertTexts().isEmpty());
    QTRY_VERIFY2(listed().isEmpty(), qPrintable(listed().chips.join(' '))); // taken off on the file thread

    auto chip = freshChip();
    readyToBurn(page.get(), "SN1\nSN2\n");
    burn(page.get(), chip, "SN1");
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
}

// An alert naming chips to set aside, at start from the list or for a burn
// cut off, stays open whatever else the operator does; "确定" takes its chip
// off the list.
void TestSetAsideAlerts::onlyOkCloses_data()
{
    QTest::addColumn<bool>("cutOff");
    QTest::addColumn<QString>("closing");
    for (const bool cutOff : {false, true}) {
        const char* source = cutOff ? "burn cut off" : "listed at start";
        for (const char* closing : {"Escape", "close button", "close()"})
            QTest::addRow("%s, %s", source, closing) << cutOff << QString::fromLatin1(closing);
    }
}

void TestSetAsideAlerts::onlyOkCloses()
{
    QFETCH(bool, cutOff);
    QFETCH(QString, closing);
    QString error;
    if (cutOff)
        QVERIFY(writeFile(writeAheadFile(), "ESCAPE01,sn,VAL3,1700000000\r\n"));
    else
        QVERIFY2(SetAsideList::add(folder(), {"ESCAPE01"}, &error), qPrintable(error));
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    settle(page.get());
    // One box; two when the start read the list after the move put the chip
    // on it (cutOffChipIsNamedOnce): the first is tried here.
    const QList<OrvDialog*> boxes = page->findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(!boxes.isEmpty());
    QPointer<OrvDialog> box = boxes.first();
    QVERIFY(box->isVisible());
    OrvButton* ok = box->findChild<OrvButton*>();
    QVERIFY(ok && ok->text() == QStringLiteral("确定"));

    if (closing == "Escape") {
        QTest::keyClick(box.data(), Qt::Key_Escape);
        QTest::keyClick(ok, Qt::Key_Escape); // where the key goes when the button has the focus
    } else if (closing == "close button") {
        QVERIFY(box->titleBar());
        auto* button = box->titleBar()->findChild<QPushButton*>(QStringLiteral("titlebar_close_btn"));
        QVERIFY(button && button->isVisible());
        button->click();
    } else {
        box->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(box && box->isVisible(), "the alert closed");
    QCOMPARE(probe.alertedChips(), QSet<QString>{"ESCAPE01"});
    QCOMPARE(listed().chips, QStringList{"ESCAPE01"});
    QVERIFY(!probe.burnEnabled());

    ok->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!box);
    QTRY_VERIFY(listed().isEmpty());
}

// The start reads the list on the file thread, and the move of a cut-off
// burn puts the burn's chip on it: the chip is named once, as a chip of a
// burn cut off, not as one left from before. Here the start's tidy-up, and
// with it the read, waits for the recovery file, which another program
// holds, until the chip is listed, and the move waits after its commit
// until the start's reads are done: a read while the move runs would find
// the chip on the list before the move names it.
void TestSetAsideAlerts::cutOffChipIsNamedOnce()
{
    QVERIFY(writeFile(writeAheadFile(), "ONCE0001,sn,VAL5,1700000000\r\n"));
    QVERIFY(writeFile(unsavedFile(), "OTHER002,sn,VAL6,1700000001\r\n"));
    QFile held(unsavedFile());
    QVERIFY(held.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(held.handle(), LOCK_EX), 0);
    QSemaphore moveMayReport;
    RecordMover::setCommitObserver([&] { moveMayReport.acquire(); });

    auto page = std::make_unique<DialogFreeKeyTab>();
    // A failing check must not leave the page waiting for its move forever.
    const auto releaseMoves = qScopeGuard([&] { moveMayReport.release(1000); });
    KeyTabProbe probe(page.get());
    // The tidy-up gives up on the lock after a while; a move that waits for
    // the read starts only then.
    QTRY_VERIFY_WITH_TIMEOUT(listed().chips.contains("ONCE0001"), 20000);
    ::flock(held.handle(), LOCK_UN);
    QTRY_COMPARE(probe.fileWorker()->pendingJobs(), 0);
    moveMayReport.release(1000);
    settle(page.get());

    const QStringList naming = alertsWith(probe.alertTexts(), "ONCE0001");
    QVERIFY2(naming.size() == 1, qPrintable(naming.join("\n----\n")));
    QVERIFY2(naming.first().contains(cutOffAlert), qPrintable(naming.first()));
}

// A chip named from the list at start is acknowledged while the move of its
// written-ahead records waits: before it reads the files, between its insert
// and its commit, or after the commit (the chip listed again); or only once
// the move is over, its start alert open all along. The move leaves it off
// the list, names it in no alert, and the next start is silent.
void TestSetAsideAlerts::acknowledgedChipIsNotNamedAgain_data()
{
    QTest::addColumn<QString>("held");
    QTest::newRow("before the move reads") << "read";
    QTest::newRow("between its insert and its commit") << "insert";
    QTest::newRow("after its commit") << "commit";
    QTest::newRow("after the move, its alert open meanwhile") << "nothing";
}

void TestSetAsideAlerts::acknowledgedChipIsNotNamedAgain()
{
    QFETCH(QString, held);
    QString error;
    QVERIFY2(SetAsideList::add(folder(), {"TOLD0001"}, &error), qPrintable(error));
    QVERIFY(writeFile(writeAheadFile(), "TOLD0001,sn,VAL4,1700000000\r\n"));
    QSemaphore moveMayGoOn;
    QAtomicInt moveHeld = 0;
    const auto hold = [&] {
        moveHeld = 1;
        moveMayGoOn.acquire();
    };
    if (held == "read")
        RecordMover::setConnectionObserver([&](sqlite3*) { hold(); });
    else if (held == "insert")
        RecordMover::setInsertObserver(hold);
    else if (held == "commit")
        RecordMover::setCommitObserver(hold);

    auto page = std::make_unique<DialogFreeKeyTab>();
    // A failing check must not leave the page waiting for its move forever.
    const auto releaseMoves = qScopeGuard([&] { moveMayGoOn.release(1000); });
    KeyTabProbe probe(page.get());
    QTRY_COMPARE(probe.alertTexts().size(), 1);
    QVERIFY(probe.alertTexts().first().contains(startListAlert));
    QVERIFY(probe.alertTexts().first().contains("TOLD0001"));
    if (held == "nothing")
        settle(page.get());
    else
        QTRY_VERIFY(moveHeld.loadAcquire() == 1);
    probe.acknowledgeAlerts();
    QTRY_COMPARE(probe.listWorker()->pendingJobs(), 0);

    moveMayGoOn.release(1000);
    settle(page.get());
    QVERIFY2(probe.alertTexts().isEmpty(), qPrintable(probe.alertTexts().join('\n')));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "VAL4").chip_id, QStringLiteral("TOLD0001"));
    QVERIFY(!QFile::exists(writeAheadFile()));
    QVERIFY2(listed().isEmpty(), qPrintable(listed().chips.join(' ')));

    page.reset();
    auto next = std::make_unique<DialogFreeKeyTab>();
    settle(next.get());
    QVERIFY2(KeyTabProbe(next.get()).alertTexts().isEmpty(), qPrintable(KeyTabProbe(next.get()).alertTexts().join('\n')));
}

// A burn went through but the database did not take its records, nor did
// the recovery file (spoilt just before the commit), so they stay written
// ahead and the operator is told the chip holds them. Once the file is
// mended, the records move in, and no alert, list or later start names the
// chip as one to set aside.
void TestSetAsideAlerts::keptRecordsMoveInWithoutNaming_data()
{
    QTest::addColumn<bool>("folderInPlace"); // else: a last line without its end
    QTest::newRow("a folder in the recovery file's place") << true;
    QTest::newRow("a recovery file whose last line has no end") << false;
}

void TestSetAsideAlerts::keptRecordsMoveInWithoutNaming()
{
    QFETCH(bool, folderInPlace);
    auto chip = freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    settle(page.get());
    readyToBurn(page.get(), "SN1\nSN2\n");
    BurnRecordStore::setCommitObserver([&](BurnRecordStore::CommitStep step) {
        if (step != BurnRecordStore::CommitStep::BeforeCommit)
            return true;
        if (folderInPlace)
            QDir().mkpath(unsavedFile());
        else
            writeFile(unsavedFile(), "OTHER001,sn,OLD1,1700000000");
        return false;
    });
    probe.burnButton()->click();
    settle(page.get());
    BurnRecordStore::setCommitObserver(nullptr);
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));

    QStringList seen = probe.alertTexts();
    const QStringList kept = alertsWith(seen, QStringLiteral("烧写记录未能存入数据库"));
    QCOMPARE(kept.size(), 1);
    QVERIFY2(kept.first().contains(QStringLiteral("芯片 %1 已烧写以下ID").arg(chipIdText)), qPrintable(kept.first()));
    QVERIFY2(kept.first().contains("sn: SN1"), qPrintable(kept.first()));
    QVERIFY2(kept.first().contains(writeAheadFile()), qPrintable(kept.first()));
    QVERIFY(record_files::hasRecord(record_files::recordsIn(writeAheadFile()), chipIdText, "sn", "SN1"));
    probe.acknowledgeAlerts();

    // The operator mends the recovery file, and answers what the page says of it.
    if (folderInPlace) {
        QVERIFY(QDir(unsavedFile()).removeRecursively());
    } else {
        QFile file(unsavedFile());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("\r\n"), 2);
    }
    seen << probe.alertTexts();
    probe.acknowledgeAlerts();

    // The next burn commits, and its move takes the kept records in.
    const QByteArray secondChip = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
    chip = replaceChip(page.get(), chip, secondChip);
    seen << probe.alertTexts();
    probe.acknowledgeAlerts();
    burn(page.get(), chip, "SN2");
    seen << probe.alertTexts();

    for (const QString& alert : qAsConst(seen)) {
        QVERIFY2(!alert.contains(cutOffAlert) && !alert.contains(startListAlert), qPrintable(alert));
    }
    QVERIFY(!probe.alertedChips().contains(chipIdText));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN2").chip_id, QString::fromLatin1(secondChip.toUpper()));
    QVERIFY(!QFile::exists(writeAheadFile()));
    QVERIFY(!listed().chips.contains(chipIdText));

    page.reset();
    auto next = std::make_unique<DialogFreeKeyTab>();
    settle(next.get());
    const QStringList atNextStart = KeyTabProbe(next.get()).alertTexts();
    QVERIFY2(!atNextStart.join('\n').contains(chipIdText), qPrintable(atNextStart.join('\n')));
}

// A waiting record that the database refuses is named at start with its
// file, line and reason; burning goes on after "确定", its value is not
// offered, and the move after the next burn does not name it again.
void TestSetAsideAlerts::refusedRecordIsNamedOnce()
{
    QVERIFY(QSqlQuery(QSqlDatabase::database())
                .exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON T_BURN_RECORD WHEN NEW.key_value = 'BAD' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    QVERIFY(writeFile(unsavedFile(), "REFUSED1,sn,BAD,1700000001\r\n"));
    auto chip = freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    settle(page.get());

    const QStringList alerts = probe.alertTexts();
    QCOMPARE(alerts.size(), 1);
    const QString& alert = alerts.first();
    QVERIFY2(alert.contains(QStringLiteral("数据库拒收以下烧写记录")), qPrintable(alert));
    QVERIFY2(alert.contains(QStringLiteral("%1 第 1 行").arg(unsavedFile())), qPrintable(alert));
    QVERIFY2(alert.contains(QStringLiteral("约束")), qPrintable(alert));
    QVERIFY2(alert.contains("REFUSED1"), qPrintable(alert));
    QVERIFY(!probe.burnEnabled());
    probe.acknowledgeAlerts();

    readyToBurn(page.get(), "BAD\nSN2\n");
    QCOMPARE(probe.pendingRows(), (QList<QStringList>{{"SN2"}}));
    burn(page.get(), chip, "SN2");
    QVERIFY2(probe.alertTexts().isEmpty(), qPrintable(probe.alertTexts().join('\n')));
    QCOMPARE(record_files::recordsIn(unsavedFile()).size(), 1);
}

// Another program holds the list's lock while the operator answers two
// alerts and closes the window: the removals that would wait give up, the
// window goes at once, and the list stands whole for the next start.
void TestSetAsideAlerts::closingGivesUpRemovalsThatWaitForALock()
{
    QVERIFY(writeFile(listPath(), "LISTED01\r\n"));
    QVERIFY(writeFile(writeAheadFile(), "PWLIST01,sn,VAL1,1700000000\r\n"));
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    settle(page.get());
    QCOMPARE(probe.alertTexts().size(), 2);
    const QByteArray listed = fileBytes(listPath());

    QFile held(listPath());
    QVERIFY(held.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(held.handle(), LOCK_EX), 0);
    probe.acknowledgeAlerts();
    QTRY_VERIFY(probe.listWorker()->pendingJobs() > 0);
    QElapsedTimer closing;
    closing.start();
    page.reset();
    // A hang check with room for a loaded machine; the goal is a benchmark's.
    QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(fileBytes(listPath()), listed);
}

QTEST_MAIN(TestSetAsideAlerts)
#include "tst_set_aside_alerts.moc"
