#include "record_tab.h"

#include "app_settings.h"
#include "key_database.h"
#include "support/records_alerts.h"
#include "support/workbook_files.h"
#include "temp_work_dir.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <memory>

namespace {

const QDateTime baseTime = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0));

QTableView* tableOf(RecordTab& page)
{
    return page.findChild<QTableView*>();
}

int rowCountOf(RecordTab& page)
{
    return tableOf(page)->model()->rowCount();
}

QComboBox* filterOf(RecordTab& page)
{
    return page.findChild<QComboBox*>();
}

void storeRecord(const QString& chip, const QString& name, const QString& value, const QDateTime& time)
{
    burn_record record;
    record.chip_id = chip;
    record.key_name = name;
    record.key_value = value;
    record.burn_time = time;
    QVERIFY(KeyDatabase::getInstance().insertBurnRecord(record) > 0);
}

void storeSetting(const QString& name)
{
    key_setting setting;
    setting.key_name = name;
    QVERIFY(KeyDatabase::getInstance().insertKeySetting(setting) > 0);
}

// The table's rows as texts, one list per row, in the table's order.
QVector<QStringList> tableRows(RecordTab& page)
{
    const QAbstractItemModel* model = tableOf(page)->model();
    QVector<QStringList> rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        rows << cells;
    }
    return rows;
}

// One column of the table, top to bottom.
QStringList tableColumn(RecordTab& page, int column)
{
    QStringList texts;
    for (const QStringList& row : tableRows(page))
        texts << row.at(column);
    return texts;
}

const QStringList headerLabels = {QStringLiteral("Chip ID"), QStringLiteral("ID名称"), QStringLiteral("ID值"),
                                  QStringLiteral("烧写时间")};

// Answers the save dialog without showing it: records the proposal and
// gives the answer the test chose (empty: cancelled).
class AnsweredRecordTab : public RecordTab
{
public:
    QString answer;
    QStringList proposals;
    int recordLimit = -1; // the real one when negative

protected:
    QString askExportPath(const QString& proposal) override
    {
        proposals << proposal;
        return answer;
    }
    int exportRecordLimit() const override
    {
        return recordLimit < 0 ? RecordTab::exportRecordLimit() : recordLimit;
    }
};

// The clock of Europe/Berlin goes back from 03:00 to 02:00 at this moment.
const QDateTime fallBack(QDate(2023, 10, 29), QTime(1, 0), Qt::UTC);

// Sets TZ to Europe/Berlin (the test's cleanup sets it back) and stores two
// records of the night it goes back: EARLY at 00:45 UTC, which reads 02:45,
// and LATER at 01:10 UTC, which reads 02:10. False without time zone data.
bool storeFallBackNight()
{
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        return false;
    qputenv("TZ", "Europe/Berlin");
    storeRecord(QStringLiteral("EARLY"), QStringLiteral("sn"), QStringLiteral("1"), fallBack.addSecs(-15 * 60));
    storeRecord(QStringLiteral("LATER"), QStringLiteral("sn"), QStringLiteral("2"), fallBack.addSecs(10 * 60));
    return true;
}

// Shows the real save dialog.
class DialogRecordTab : public RecordTab
{
public:
    QString ask(const QString& proposal) { return RecordTab::askExportPath(proposal); }
};

// Sets the filter and the search text and searches.
void runSearch(RecordTab& page, const QString& keyName, const QString& text)
{
    filterOf(page)->setCurrentIndex(filterOf(page)->findData(keyName));
    page.findChild<QLineEdit*>()->setText(text);
    page.searchRecords();
}

} // namespace

class RecordTabTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void search_data();
    void search();
    void rowCells();
    void localTimeStepBack();
    void filterFollowsSettings();
    void firstSearchWhenFirstShown();
    void burnAddsNewMatchingRows();
    void burnInRepeatedHour();
    void parentDirPath_data();
    void parentDirPath();
    void validDirPath_data();
    void validDirPath();
    void exportProposal_data();
    void exportProposal();
    void exportWritesShownTable();
    void exportEmptyTable();
    void exportDialogAddsSuffix_data();
    void exportDialogAddsSuffix();
    void exportFailure_data();
    void exportFailure();
    void exportRefusedOverWorksheetLimit();

private:
    void storeSearchFixture();
    void compareWithFreshSearch(RecordTab& page, const QString& keyName, const QString& text);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
    QTemporaryDir m_outDir;
    QByteArray m_oldTimeZone;
};

void RecordTabTest::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    QVERIFY(m_outDir.isValid());
    m_oldTimeZone = qgetenv("TZ");
}

void RecordTabTest::init()
{
    QVERIFY(m_workDir->resetDatabase());
    AppSettings::getInstance().setCurrentPath(QString());
}

void RecordTabTest::cleanup()
{
    if (m_oldTimeZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", m_oldTimeZone);
}

// Four records: two IDs of chip CHIPA1, one of CHIPB2, one of XYZ under
// "sn2", a name that begins like "sn".
void RecordTabTest::storeSearchFixture()
{
    storeSetting(QStringLiteral("mac"));
    storeSetting(QStringLiteral("sn2"));
    storeRecord(QStringLiteral("CHIPA1"), QStringLiteral("sn"), QStringLiteral("SN-0001"), baseTime.addSecs(10));
    storeRecord(QStringLiteral("CHIPA1"), QStringLiteral("mac"), QStringLiteral("AA:BB:02"), baseTime.addSecs(20));
    storeRecord(QStringLiteral("CHIPB2"), QStringLiteral("mac"), QStringLiteral("AA:BB:01"), baseTime.addSecs(30));
    storeRecord(QStringLiteral("XYZ"), QStringLiteral("sn2"), QStringLiteral("SN2-77"), baseTime.addSecs(40));
}

void RecordTabTest::search_data()
{
    QTest::addColumn<QString>("keyName"); // "" selects "全部"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values"); // shown values, top to bottom

    const QStringList all = {"SN2-77", "AA:BB:01", "AA:BB:02", "SN-0001"};
    QTest::newRow("all, no text: newest first") << "" << "" << all;
    QTest::newRow("blanks only count as empty") << "" << " \t  " << all;
    QTest::newRow("text inside chip ID") << "" << "IPA" << QStringList{"AA:BB:02", "SN-0001"};
    QTest::newRow("text inside value") << "" << "BB:0" << QStringList{"AA:BB:01", "AA:BB:02"};
    QTest::newRow("text trimmed") << "" << "  BB:01 " << QStringList{"AA:BB:01"};
    QTest::newRow("filter matches whole name") << "sn" << "" << QStringList{"SN-0001"};
    QTest::newRow("filter and text") << "mac" << "02" << QStringList{"AA:BB:02"};
    QTest::newRow("nothing matches") << "" << "nothing" << QStringList();
}

void RecordTabTest::search()
{
    QFETCH(QString, keyName);
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    storeSearchFixture();
    RecordTab page;

    // WHEN the filter and the text are set and the search runs
    QComboBox* filter = filterOf(page);
    const int index = filter->findData(keyName);
    QVERIFY(index >= 0);
    filter->setCurrentIndex(index);
    page.findChild<QLineEdit*>()->setText(text);
    page.searchRecords();

    // THEN exactly the matching records show, newest first
    QCOMPARE(tableColumn(page, 2), values);
}

void RecordTabTest::rowCells()
{
    // GIVEN one record, and a page built after it was stored
    storeRecord(QStringLiteral("0123456789ABCDEF"), QStringLiteral("sn"), QStringLiteral("SN-9"),
                QDateTime(QDate(2024, 1, 2), QTime(15, 4, 5)));
    RecordTab page;
    QTableView* table = tableOf(page);
    const QAbstractItemModel* model = table->model();

    // THEN building it searched nothing; the search of its first showing
    // shows the record: time as 24-hour local text, every cell centred,
    // under the four headers
    QCOMPARE(rowCountOf(page), 0);
    page.show();
    QCOMPARE(tableRows(page),
             QVector<QStringList>({{"0123456789ABCDEF", "sn", "SN-9", "2024-01-02 15:04:05"}}));
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headerLabels.at(column));
        QCOMPARE(model->index(0, column).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(3), QHeaderView::ResizeToContents);

    // WHEN a row is set over it with a record without time
    burn_record noTime;
    noTime.chip_id = QStringLiteral("C");
    page.setRecordRow(0, noTime);
    QCOMPARE(tableRows(page), QVector<QStringList>({{"C", "", "", ""}}));

    // WHEN the search runs again on a full table, THEN it is refilled, not grown
    page.searchRecords();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("SN-9"));

    // AND texts beyond ASCII show as stored, also when merged in later
    storeRecord(QStringLiteral("芯片ÄB"), QStringLiteral("序列号"), QStringLiteral("值-é€"),
                QDateTime(QDate(2024, 1, 2), QTime(15, 4, 6)));
    storeRecord(QStringLiteral("芯片ÄB"), QStringLiteral("序列号"), QStringLiteral("值-2"),
                QDateTime(QDate(2024, 1, 2), QTime(15, 4, 7)));
    page.showNewRecords();
    QCOMPARE(tableRows(page).mid(0, 2), QVector<QStringList>({{"芯片ÄB", "序列号", "值-2", "2024-01-02 15:04:07"},
                                                              {"芯片ÄB", "序列号", "值-é€", "2024-01-02 15:04:06"}}));
    page.searchRecords();
    QCOMPARE(tableRows(page).mid(0, 2), QVector<QStringList>({{"芯片ÄB", "序列号", "值-2", "2024-01-02 15:04:07"},
                                                              {"芯片ÄB", "序列号", "值-é€", "2024-01-02 15:04:06"}}));

    // AND showing the page again does not search again
    page.setRecordRow(0, noTime);
    page.hide();
    page.show();
    QCOMPARE(tableRows(page).first(), QStringList({"C", "", "", ""}));
}

void RecordTabTest::localTimeStepBack()
{
    // GIVEN a time zone whose clock goes back an hour at 01:00 UTC on
    // 2023-10-29: 00:45 UTC reads 02:45, the later 01:10 UTC reads 02:10
    if (!storeFallBackNight())
        QSKIP("no time zone data");

    // WHEN the page searches
    RecordTab page;
    page.show();

    // THEN the rows are ordered by the time column's text, newest text first
    QCOMPARE(tableColumn(page, 3), QStringList({"2023-10-29 02:45:00", "2023-10-29 02:10:00"}));
    QCOMPARE(tableColumn(page, 0), QStringList({"EARLY", "LATER"}));
}

void RecordTabTest::filterFollowsSettings()
{
    // GIVEN a page showing every record, with "mac" chosen in the filter
    storeSearchFixture();
    RecordTab page;
    page.show();
    QComboBox* filter = filterOf(page);
    QCOMPARE(filter->count(), 4);
    filter->setCurrentIndex(filter->findData(QStringLiteral("mac")));

    // WHEN an ID is added, one renamed and one deleted, and the filter refilled
    storeSetting(QStringLiteral("wifi"));
    KeyDatabase& database = KeyDatabase::getInstance();
    key_setting mac = database.findKeySetting(QStringLiteral("mac"));
    mac.key_name = QStringLiteral("mac2");
    QCOMPARE(database.updateKeySetting(mac), 1);
    QCOMPARE(database.deleteKeySettings({database.findKeySetting(QStringLiteral("sn2")).id}), 1);
    page.updateKeyNameFilter();

    // THEN it lists "全部" and the names by id, shows "全部", and the table
    // keeps its rows until the next search
    QStringList texts, data;
    for (int i = 0; i < filter->count(); ++i) {
        texts << filter->itemText(i);
        data << filter->itemData(i).toString();
    }
    QCOMPARE(texts, QStringList({"全部", "sn", "mac2", "wifi"}));
    QCOMPARE(data, QStringList({"", "sn", "mac2", "wifi"}));
    QCOMPARE(filter->currentIndex(), 0);
    QCOMPARE(rowCountOf(page), 4);
}

void RecordTabTest::firstSearchWhenFirstShown()
{
    // GIVEN a page built over stored records, not shown yet
    storeSearchFixture();
    RecordTab page;

    // WHEN a burn finishes before the operator ever opened the page
    storeRecord(QStringLiteral("CHIPC3"), QStringLiteral("sn"), QStringLiteral("SN-0003"), baseTime.addSecs(50));
    page.showNewRecords();

    // THEN nothing was read yet; the first showing lists every record
    QCOMPARE(rowCountOf(page), 0);
    page.show();
    QCOMPARE(tableColumn(page, 2), QStringList({"SN-0003", "SN2-77", "AA:BB:01", "AA:BB:02", "SN-0001"}));
}

// The page's rows equal those of a new page searching the same way.
void RecordTabTest::compareWithFreshSearch(RecordTab& page, const QString& keyName, const QString& text)
{
    RecordTab fresh;
    runSearch(fresh, keyName, text);
    QCOMPARE(tableRows(page), tableRows(fresh));
}

void RecordTabTest::burnAddsNewMatchingRows()
{
    // GIVEN a page showing the "mac" records with "AA:BB" in them, and the
    // operator has since changed the filter and the text without searching
    storeSearchFixture();
    RecordTab page;
    page.show();
    runSearch(page, QStringLiteral("mac"), QStringLiteral("AA:BB"));
    QCOMPARE(tableColumn(page, 2), QStringList({"AA:BB:01", "AA:BB:02"}));
    filterOf(page)->setCurrentIndex(0);
    page.findChild<QLineEdit*>()->setText(QStringLiteral("SN"));
    QAbstractItemModel* model = tableOf(page)->model();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);

    // WHEN a burn stores records (the newest, one of another ID, one whose
    // value does not match, one at the time of a shown record, one moved in
    // later with an older time) and finishes
    storeRecord(QStringLiteral("CHIPC3"), QStringLiteral("mac"), QStringLiteral("AA:BB:03"), baseTime.addSecs(50));
    storeRecord(QStringLiteral("CHIPC3"), QStringLiteral("sn"), QStringLiteral("SN-0003"), baseTime.addSecs(50));
    storeRecord(QStringLiteral("CHIPD4"), QStringLiteral("mac"), QStringLiteral("CC:DD:04"), baseTime.addSecs(50));
    storeRecord(QStringLiteral("CHIPF6"), QStringLiteral("mac"), QStringLiteral("AA:BB:06"), baseTime.addSecs(30));
    storeRecord(QStringLiteral("CHIPE5"), QStringLiteral("mac"), QStringLiteral("AA:BB:05"), baseTime.addSecs(15));
    page.showNewRecords();

    // THEN exactly the new rows that match the last search came in, each at
    // its place (equal times by storing order), without reloading the rest;
    // the table is the one that a new search would show
    QCOMPARE(tableColumn(page, 2), QStringList({"AA:BB:03", "AA:BB:01", "AA:BB:06", "AA:BB:02", "AA:BB:05"}));
    QCOMPARE(resets.count(), 0);
    int inserted = 0;
    for (const QList<QVariant>& range : inserts)
        inserted += range.at(2).toInt() - range.at(1).toInt() + 1;
    QCOMPARE(inserted, 3);
    compareWithFreshSearch(page, QStringLiteral("mac"), QStringLiteral("AA:BB"));

    // AND a refresh with nothing new changes nothing
    const int insertsBefore = inserts.count();
    page.showNewRecords();
    QCOMPARE(inserts.count(), insertsBefore);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(rowCountOf(page), 5);
}

void RecordTabTest::burnInRepeatedHour()
{
    // GIVEN the zone's clock going back from 03:00 to 02:00 at 01:00 UTC on
    // 2023-10-29, and a page showing two records of that night
    if (!storeFallBackNight())
        QSKIP("no time zone data");
    RecordTab page;
    page.show();

    // WHEN records of both readings of the repeated hour come after it
    storeRecord(QStringLiteral("NEWEST"), QStringLiteral("sn"), QStringLiteral("3"), fallBack.addSecs(50 * 60));
    storeRecord(QStringLiteral("MOVED"), QStringLiteral("sn"), QStringLiteral("4"), fallBack.addSecs(-40 * 60));
    storeRecord(QStringLiteral("TIED"), QStringLiteral("sn"), QStringLiteral("5"), fallBack.addSecs(10 * 60));
    page.showNewRecords();

    // THEN they stand by the shown time as a new search puts them
    QCOMPARE(tableColumn(page, 3), QStringList({"2023-10-29 02:50:00", "2023-10-29 02:45:00", "2023-10-29 02:20:00",
                                                "2023-10-29 02:10:00", "2023-10-29 02:10:00"}));
    QCOMPARE(tableColumn(page, 0), QStringList({"NEWEST", "EARLY", "MOVED", "LATER", "TIED"}));
    compareWithFreshSearch(page, QString(), QString());
}

void RecordTabTest::parentDirPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "<cwd>": the working directory

    QTest::newRow("file in folder") << "D:/data/list.txt" << "D:/data";
    QTest::newRow("nested folders") << "/home/op/data/list.txt" << "/home/op/data";
    QTest::newRow("ends with slash") << "D:/data/" << "D:/data/";
    QTest::newRow("no slash") << "list.txt" << "<cwd>";
    QTest::newRow("backslashes only") << "D:\\data\\list.txt" << "<cwd>";
    QTest::newRow("empty") << "" << "<cwd>";
    QTest::newRow("file at root") << "/list.txt" << "";
}

void RecordTabTest::parentDirPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    if (expected == QStringLiteral("<cwd>"))
        expected = QDir::currentPath();
    QCOMPARE(::parentDirPath(path), expected);
}

void RecordTabTest::validDirPath_data()
{
    QTest::addColumn<QString>("path"); // "<out>": an existing folder
    QTest::addColumn<bool>("kept");

    QTest::newRow("existing folder") << "<out>" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("missing folder") << "<out>/missing" << false;
    QTest::newRow("a file") << "<out>/file.txt" << false;
}

void RecordTabTest::validDirPath()
{
    QFETCH(QString, path);
    QFETCH(bool, kept);
    path.replace(QStringLiteral("<out>"), m_outDir.path());
    QFile file(m_outDir.filePath(QStringLiteral("file.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(::validDirPath(path), kept ? path : QDir::currentPath());
}

void RecordTabTest::exportProposal_data()
{
    QTest::addColumn<QString>("currentPath");
    QTest::addColumn<QString>("folder"); // "<cwd>": the working directory

    QTest::newRow("no data file opened") << "" << "<cwd>";
    QTest::newRow("folder of the last data file") << "D:/data/list.txt" << "D:/data";
}

void RecordTabTest::exportProposal()
{
    QFETCH(QString, currentPath);
    QFETCH(QString, folder);
    if (folder == QStringLiteral("<cwd>"))
        folder = QDir::currentPath();
    AppSettings::getInstance().setCurrentPath(currentPath);
    AnsweredRecordTab page; // answers "cancelled"

    const QDateTime before = QDateTime::currentDateTime();
    page.onExportClicked();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(page.proposals.size(), 1);
    const QRegularExpression form(QRegularExpression::escape(folder) + QStringLiteral("/burn_record_(\\d{14})\\.xlsx"));
    const QRegularExpressionMatch match = form.match(page.proposals.first());
    QVERIFY2(match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == page.proposals.first().size(),
             qPrintable(page.proposals.first()));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMddhhmmss"));
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
    // Cancelled: no file, no message
    QVERIFY(page_alerts::shown(&page).isEmpty());
}

void RecordTabTest::exportWritesShownTable()
{
    // GIVEN a page showing the "mac" records, newest first
    storeSearchFixture();
    AnsweredRecordTab page;
    filterOf(page)->setCurrentIndex(filterOf(page)->findData(QStringLiteral("mac")));
    page.searchRecords();
    const QVector<QStringList> shown = tableRows(page);
    QCOMPARE(shown.size(), 2);

    // WHEN the operator exports to a chosen file
    page.answer = m_outDir.filePath(QStringLiteral("records.xlsx"));
    page.onExportClicked();

    // THEN the first worksheet holds the header row, then the shown rows in
    // the table's order, every value as its text; and success is reported
    QCOMPARE(page_alerts::shown(&page), QStringList{"导出成功"});
    page_alerts::closeAll(&page);
    QVector<QStringList> expected{headerLabels};
    expected << shown;
    QCOMPARE(workbook_files::readRowTexts(page.answer), expected);
    QCOMPARE(expected.at(1).at(2), QStringLiteral("AA:BB:01"));
}

void RecordTabTest::exportEmptyTable()
{
    RecordTab page;
    QCOMPARE(rowCountOf(page), 0);
    const QString path = m_outDir.filePath(QStringLiteral("empty.xlsx"));
    QVERIFY(page.exportToExcel(path));
    QCOMPARE(workbook_files::readRowTexts(path), QVector<QStringList>{headerLabels});
}

void RecordTabTest::exportDialogAddsSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("asked"); // whether to replace an existing file

    QTest::newRow("no suffix") << "records" << "records.xlsx" << false;
    QTest::newRow("own suffix kept") << "list.xlsx" << "list.xlsx" << false;
    QTest::newRow("existing once suffixed") << "taken" << "taken.xlsx" << true;
}

void RecordTabTest::exportDialogAddsSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(bool, asked);
    QTemporaryDir out;
    QFile taken(out.filePath(QStringLiteral("taken.xlsx")));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    DialogRecordTab page;

    // WHEN the operator types a name in the save dialog and accepts (and
    // agrees to replace a file that exists)
    QStringList questions;
    QTimer::singleShot(0, [&]() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("导出烧写记录"));
        QCOMPARE(dialog->nameFilters(), QStringList{"excel文件(*.xlsx)"});
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(typed);
        QTimer::singleShot(0, [&]() {
            if (auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                questions << question->text();
                question->button(QMessageBox::Yes)->click();
            }
        });
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const QString answer = page.ask(out.filePath(QStringLiteral("burn_record_20240501083000.xlsx")));

    // THEN the answer carries ".xlsx", and the question named that file
    QCOMPARE(answer, out.filePath(chosen));
    QCOMPARE(questions.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY2(questions.first().contains(chosen), qPrintable(questions.first()));
}

void RecordTabTest::exportFailure_data()
{
    QTest::addColumn<QString>("target"); // inside the output folder
    QTest::addColumn<bool>("sheetFailed");
    QTest::addColumn<QString>("reason"); // the alert's, after "导出失败："; <out> the output folder

    QTest::newRow("folder missing") << "missing/records.xlsx" << true
                                    << "无法在文件夹 <out>/missing 中写入文件，请检查文件夹是否存在以及写入权限";
    QTest::newRow("target is a folder") << "a_folder" << false
                                        << "无法替换 <out>/a_folder，它可能是一个文件夹或正被其他程序使用";
}

void RecordTabTest::exportFailure()
{
    QFETCH(QString, target);
    QFETCH(bool, sheetFailed);
    QFETCH(QString, reason);
    QTemporaryDir out;
    QVERIFY(QDir(out.path()).mkdir(QStringLiteral("a_folder")));
    const QStringList entriesBefore = QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    storeSearchFixture();
    AnsweredRecordTab page;
    page.answer = out.filePath(target);

    if (sheetFailed)
        QTest::ignoreMessage(QtCriticalMsg, "Open sheet failed");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Export burn records failed: .+")));
    page.onExportClicked();

    // THEN failure is reported with its reason and nothing new is left in
    // the folder
    QCOMPARE(page_alerts::shown(&page), QStringList{"导出失败：" + reason.replace("<out>", out.path())});
    page_alerts::closeAll(&page);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
    QVERIFY(QFileInfo(out.filePath(QStringLiteral("a_folder"))).isDir());
}

// A table larger than a worksheet is refused before the save dialog, with
// the number of shown records and the limit; narrowed to the limit, it goes.
void RecordTabTest::exportRefusedOverWorksheetLimit()
{
    storeSearchFixture(); // 4 records, 2 of them "mac"
    QTemporaryDir out;
    AnsweredRecordTab page;
    page.recordLimit = 2;
    page.answer = out.filePath(QStringLiteral("records.xlsx"));
    page.searchRecords();

    page.onExportClicked();
    QCOMPARE(page.proposals, QStringList());
    QCOMPARE(page_alerts::shown(&page),
             QStringList{"无法导出：当前显示 4 条记录，一个工作表最多容纳 2 条记录。"
                         "请缩小搜索范围，使显示的记录不超过 2 条后再导出。"});
    page_alerts::closeAll(&page);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    runSearch(page, QStringLiteral("mac"), QString());
    page.onExportClicked();
    QCOMPARE(page_alerts::shown(&page), QStringList{"导出成功"});
    page_alerts::closeAll(&page);
    QCOMPARE(workbook_files::readRowTexts(page.answer).size(), 3);
}

QTEST_MAIN(RecordTabTest)
#include "tst_record_tab.moc"
