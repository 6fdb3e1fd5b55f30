// The ID burn page's data side: the open dialog, source types, the value
// rows, the option boxes, and the tip colours from the style sheet.
#include "app_settings.h"
#include "support/data_source_files.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "orv_elided_label.h"
#include "orv_label.h"
#include "temp_work_dir.h"

#include <QFile>
#include <QFormLayout>
#include <QtTest>

#include <memory>

using namespace data_source_fixture;
using namespace chipfixture;

using Rows = QList<QStringList>;

// Qt Test runs these slots in the order declared, with init before and cleanup after each test
// function; each test builds its own DialogFreeKeyTab and drives it through a KeyTabProbe.
class TestKeyTabSources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openDialogPerSourceType();
    void cancelledDialogChangesNothing();
    void workbookThroughThePage();
    void unreadableFileKeepsRows();
    void valuesShowAsPlainText();
    void sourceTypeChangeEmptiesRows();
    void refreshRebuildsValueRows();
    void settingsChangeCancelsWaitingLoad_data();
    void settingsChangeCancelsWaitingLoad();
    void optionBoxesWriteTheirKeys();
    void tipColourFollowsClass();

private:
    QString writeText(const QString& name, const QByteArray& text);

    // Made once in initTestCase and shared by every test. Only unsaved_records.csv is removed
    // between tests, so a file such as rows.txt is simply rewritten by the next test that uses it.
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestKeyTabSources::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    // Ends the run at once if the directory could not be made, since every later path is built
    // from it.
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void TestKeyTabSources::init()
{
    // Removes the record file that settingsChangeCancelsWaitingLoad writes, so no other test
    // starts with its "imei" record.
    QFile::remove(m_workDir->filePath(QStringLiteral("unsaved_records.csv")));
    QVERIFY(m_workDir->resetDatabase());
    QVERIFY(addUsedSetting("mac", false) > 0);
    // Auto burn and the stored path are process-wide settings. Clearing the path here is what lets
    // openDialogPerSourceType expect an empty start path on its first open.
    AppSettings::getInstance().setAutoBurn(false);
    AppSettings::getInstance().setCurrentPath(QString());
}

void TestKeyTabSources::cleanup()
{
    // Runs after every test function, whether or not it made a chip.
    orvupg_exit();
    vchip::reset();
}

// Returns the full path, or an empty string if writing failed. The tests treat an empty nextPath
// as a cancelled dialog, so a failed write shows up as a cancel.
QString TestKeyTabSources::writeText(const QString& name, const QByteArray& text)
{
    const QString path = m_workDir->filePath(name);
    return writeFile(path, text) ? path : QString();
}

void TestKeyTabSources::openDialogPerSourceType()
{
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    // A 200-character name checks that text() and the tool tip keep the whole path, while the
    // label cuts it only when painting.
    const QString longName = QString(200, QLatin1Char('n')) + ".txt";
    page.nextPath = writeText(longName, "SN1,M1\nSN2,M2\n");

    probe.openButton()->click();
    QCOMPARE(page.askedTitles.last(), QStringLiteral("选择txt文件"));
    QCOMPARE(page.askedFilters.last(), QStringLiteral("txt文件(*.txt)"));
    QCOMPARE(page.askedStartPaths.last(), QString());
    QCOMPARE(probe.pathToolTip(), page.nextPath);
    QCOMPARE(probe.path(), page.nextPath); // whole; cut at the right when painted
    auto* pathLabel = qobject_cast<OrvElidedLabel*>(probe.pathLabel());
    QVERIFY(pathLabel);
    QCOMPARE(pathLabel->elideMode(), Qt::ElideRight);
    QCOMPARE(AppSettings::getInstance().currentPath(), page.nextPath);
    QCOMPARE(probe.count(), QStringLiteral("2"));
    QCOMPARE(probe.shownRow(), (QStringList{"SN1", "M1"}));

    // Index 1 asks for excel files and starts from the path stored by the last open. nextPath is
    // cleared so this open acts as a cancel.
    const QString previous = page.nextPath;
    probe.sourceTypeBox()->setCurrentIndex(1);
    page.nextPath.clear();
    probe.openButton()->click();
    QCOMPARE(page.askedTitles.last(), QStringLiteral("选择excel文件"));
    QCOMPARE(page.askedFilters.last(), QStringLiteral("excel文件(*.xls *.xlsx)"));
    QCOMPARE(page.askedStartPaths.last(), previous);
}

void TestKeyTabSources::cancelledDialogChangesNothing()
{
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    page.nextPath = writeText("rows.txt", "SN1,M1\n");
    probe.openButton()->click();
    const QString shownPath = probe.path();

    // With nextPath empty the open is a cancel: the shown path, the pending rows and the stored
    // path must all keep the first file's values.
    page.nextPath.clear();
    probe.openButton()->click();
    QCOMPARE(probe.path(), shownPath);
    QCOMPARE(probe.pendingRows(), (Rows{{"SN1", "M1"}}));
    QCOMPARE(AppSettings::getInstance().currentPath(), m_workDir->filePath("rows.txt"));
}

void TestKeyTabSources::workbookThroughThePage()
{
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    // freshChip plus checkDevice makes a device present, so burnEnabled can turn true once rows
    // load.
    freshChip();
    page.checkDevice();
    const QString path = m_workDir->filePath("rows.xlsx");
    // Cells are given as (row, column, value); the numbers 7.0 and 8.0 must come out as the texts
    // "7" and "8".
    QVERIFY(data_source_files::writeWithLibxlsxwriter(
        path, {{1, 1, QStringLiteral("SN1")}, {1, 2, 7.0}, {2, 1, QStringLiteral("SN2")}, {2, 2, 8.0}}, false));

    probe.sourceTypeBox()->setCurrentIndex(1);
    page.nextPath = path;
    probe.openButton()->click();
    QCOMPARE(probe.pendingRows(), (Rows{{"SN1", "7"}, {"SN2", "8"}}));
    QCOMPARE(probe.shownRow(), (QStringList{"SN1", "7"}));
    QVERIFY(probe.burnEnabled());
}

void TestKeyTabSources::unreadableFileKeepsRows()
{
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    page.nextPath = writeText("rows.txt", "SN1,M1\nSN2,M2\n");
    probe.openButton()->click();

    page.nextPath = m_workDir->filePath("missing.txt");
    // The missing file logs exactly this critical message. ignoreMessage fails the test if it is
    // not logged, and keeps it out of the output if it is.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Can not open file: \"%1\"").arg(page.nextPath)));
    probe.openButton()->click();
    // The path shown is that of the file whose rows are still pending.
    QCOMPARE(probe.pathToolTip(), m_workDir->filePath("rows.txt"));
    QCOMPARE(probe.count(), QStringLiteral("2"));
    QCOMPARE(probe.shownRow(), (QStringList{"SN1", "M1"}));
}

// What burns is the text with its tags: the page shows it so.
void TestKeyTabSources::valuesShowAsPlainText()
{
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    // Both the file name and the value carry tags, so that the path label and the value label are
    // both tested.
    page.nextPath = writeText("<i>rows<i>.txt", "<b>SN7</b>,M1\n");
    probe.openButton()->click();
    QCOMPARE(probe.shownRow(), (QStringList{"<b>SN7</b>", "M1"}));
    for (QLabel* label : {probe.valueLabel(0), probe.pathLabel()}) {
        // Shown as rich text the tags would take no room.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // The size hint must cover the raw characters, tags included, or part of the value would
        // be cut.
        QVERIFY2(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(label->text()),
                 qPrintable(label->text()));
    }
}

void TestKeyTabSources::sourceTypeChangeEmptiesRows()
{
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    freshChip();
    page.checkDevice();
    page.nextPath = writeText("rows.txt", "SN1,M1\n");
    probe.openButton()->click();
    QVERIFY(probe.burnEnabled());

    // Changing the source type alone must drop the pending rows, the count, the value texts, the
    // path and its tool tip, and disable burn.
    probe.sourceTypeBox()->setCurrentIndex(1);
    QVERIFY(probe.pendingRows().isEmpty());
    QCOMPARE(probe.count(), QStringLiteral("0"));
    QCOMPARE(probe.shownRow(), (QStringList{"", ""}));
    QVERIFY(probe.path().isEmpty());
    QVERIFY(probe.pathToolTip().isEmpty());
    QVERIFY(!probe.burnEnabled());
}

void TestKeyTabSources::refreshRebuildsValueRows()
{
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    freshChip();
    page.checkDevice();
    page.nextPath = writeText("rows.txt", "SN1,M1\n");
    probe.openButton()->click();
    QVERIFY(probe.burnEnabled());

    // A second used ID, "wifi", makes three value rows, which refreshKeySettings rebuilds empty.
    QVERIFY(addUsedSetting("wifi", true, 2) > 0);
    page.refreshKeySettings();
    QCOMPARE(probe.shownRow(), (QStringList{"", "", ""}));
    auto* form = page.findChild<QFormLayout*>();
    QVERIFY(form);
    // The new ID takes the last of the six form rows.
    QCOMPARE(form->rowCount(), 6);
    auto* lastName = qobject_cast<QLabel*>(form->itemAt(5, QFormLayout::LabelRole)->widget());
    QVERIFY(lastName);
    QCOMPARE(lastName->text(), QStringLiteral("wifi"));
    QVERIFY(probe.pendingRows().isEmpty());
    QVERIFY(probe.path().isEmpty());
    QCOMPARE(probe.count(), QStringLiteral("0"));
    QVERIFY(!probe.burnEnabled());
    // The stored path still starts the next dialog.
    QCOMPARE(AppSettings::getInstance().currentPath(), m_workDir->filePath("rows.txt"));
}

// A load that waits for the record files to be read (one changed since)
// while the ID settings change: it is cancelled, and no row checked against
// the settings it read is offered. A load afterwards follows the new ones.
void TestKeyTabSources::settingsChangeCancelsWaitingLoad_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("reloaded"); // loaded after the change
    QTest::addColumn<Rows>("offered");        // then
    // "IM1" was burned as an "imei", which replaces "mac" as a unique ID.
    QTest::newRow("a unique ID replaced") << "replace" << QByteArray("SN1,IM1\nSN2,IM2\n") << Rows{{"SN2", "IM2"}};
    QTest::newRow("an ID added") << "add" << QByteArray("SN1,IM1,X1\n") << Rows{{"SN1", "IM1", "X1"}};
    QTest::newRow("an ID removed") << "remove" << QByteArray("SN1\n") << Rows{{"SN1"}};
}

void TestKeyTabSources::settingsChangeCancelsWaitingLoad()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, reloaded);
    QFETCH(Rows, offered);
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    QVERIFY(probe.settle());
    // The record file the waiting load must read first. It records IM1 as burned under "imei",
    // which is why the replace case later offers only SN2's row.
    QVERIFY(writeFile(m_workDir->filePath(QStringLiteral("unsaved_records.csv")), "C,imei,IM1,1700000000\r\n"));

    // GIVEN a load waiting for the changed record file to be read
    page.nextPath = writeText("rows.txt", "SN1,IM1\nSN2,IM2\n");
    probe.openButton()->click();
    // While the load waits, the open button is disabled and no rows are pending yet.
    QVERIFY(!probe.openButton()->isEnabled());
    QVERIFY(probe.pendingRows().isEmpty());

    // WHEN the settings change meanwhile, as the settings page does
    const int mac = KeyDatabase::getInstance().findKeySetting("mac").id;
    // The three cases match the data rows. "replace" turns "mac" off and adds a unique "imei",
    // "add" adds "extra", and the else branch turns "mac" off with nothing in its place.
    if (change == "replace") {
        QVERIFY(KeyDatabase::getInstance().setKeySettingsUsed({mac}, false));
        QVERIFY(addUsedSetting("imei", true) > 0);
    } else if (change == "add") {
        QVERIFY(addUsedSetting("extra", false) > 0);
    } else {
        QVERIFY(KeyDatabase::getInstance().setKeySettingsUsed({mac}, false));
    }
    // Called by hand as the settings page would; this call is what must cancel the waiting load.
    page.refreshKeySettings();

    // THEN the load ends without rows, and the page can load again
    QVERIFY(probe.settle());
    QVERIFY(probe.pendingRows().isEmpty());
    QCOMPARE(probe.count(), QStringLiteral("0"));
    QVERIFY(probe.path().isEmpty());
    QVERIFY(probe.openButton()->isEnabled());
    page.nextPath = writeText("rows.txt", reloaded);
    probe.openButton()->click();
    QVERIFY(probe.settle());
    // The reload follows the new settings. In the replace case SN1's row is dropped because IM1 is
    // already recorded under the now unique "imei".
    QCOMPARE(probe.pendingRows(), offered);
}

void TestKeyTabSources::optionBoxesWriteTheirKeys()
{
    AppSettings& settings = AppSettings::getInstance();
    // Erasure and lock start on and auto burn starts off, so each box has a value it must restore
    // and each click must flip.
    settings.setErasure(true);
    settings.setAutoBurn(false);
    settings.setLockFlag(true);
    {
        DialogFreeKeyTab page;
        KeyTabProbe probe(&page);
        // Restored from the settings store.
        QVERIFY(probe.erasureBox()->isChecked());
        QVERIFY(!probe.autoBurnBox()->isChecked());
        QVERIFY(probe.lockBox()->isChecked());

        // Each box toggles through the clicked signal of its OrvLabel child. The settings are read
        // after the page is destroyed at the closing brace, and must hold the flipped values.
        for (OrvCheckBox* box : {probe.erasureBox(), probe.autoBurnBox(), probe.lockBox()}) {
            OrvLabel* indicator = box->findChild<OrvLabel*>();
            QVERIFY(indicator);
            emit indicator->clicked();
        }
    }
    QVERIFY(!settings.erasure());
    QVERIFY(settings.autoBurn());
    QVERIFY(!settings.lockFlag());
    // Auto burn was toggled on above and is process-wide, so it is turned back off.
    settings.setAutoBurn(false);
}

// The tip takes its colour from its "class" at once, also when it changes
// while the page is hidden (another page shown).
void TestKeyTabSources::tipColourFollowsClass()
{
    // The style sheet from the resources is set on a parent window, so the page and its tip
    // inherit it.
    QFile sheet(":/qss/style.qss");
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    QWidget window;
    window.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    auto* page = new DialogFreeKeyTab;
    page->setParent(&window);
    KeyTabProbe probe(page);
    QLabel* tip = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->property("class").toString().startsWith("tip_"))
            tip = label;
    QVERIFY(tip);
    window.show();
    QCOMPARE(tip->palette().color(QPalette::WindowText), QColor("#666"));

    auto chip = freshChip();
    page->checkDevice();
    QCOMPARE(tip->palette().color(QPalette::WindowText), QColor("#15428b"));

    // The class changes while the page is hidden; the colour must be right as soon as the page is
    // shown again.
    page->hide();
    vchip::detach(chip);
    page->checkDevice();
    page->show();
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_label_unlink"));
    QCOMPARE(tip->palette().color(QPalette::WindowText), QColor("#666"));
}

QTEST_MAIN(TestKeyTabSources)
#include "tst_key_tab_sources.moc"
