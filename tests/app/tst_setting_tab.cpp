#include "setting_tab.h"

#include "burn_record_store.h"
#include "database_error.h"
#include "database_wait.h"
#include "key_database.h"
#include "orv_button.h"
#include "orv_check_box.h"
#include "orv_dialog.h"
#include "orv_line_edit.h"
#include "orv_radio_button.h"
#include "support/records_alerts.h"
#include "temp_work_dir.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString keepOne = QStringLiteral("请最少保留一个\"已选择\"的ID");

enum class Action { Delete, Select, Deselect };

// The row widgets of the ID list, top to bottom.
QList<QWidget*> rowsOf(SettingTab& page)
{
    QList<QWidget*> rows;
    QWidget* list = page.findChild<QWidget*>(QStringLiteral("key_list"));
    QLayout* rowsLayout = list->layout()->itemAt(0)->widget()->layout();
    for (int i = 0; i < rowsLayout->count(); ++i)
        rows << rowsLayout->itemAt(i)->widget();
    return rows;
}

OrvCheckBox* rowCheckBox(QWidget* row)
{
    return qobject_cast<OrvCheckBox*>(row->layout()->itemAt(0)->widget());
}

QLabel* rowLabel(QWidget* row, int cell)
{
    return qobject_cast<QLabel*>(row->layout()->itemAt(cell)->widget());
}

QWidget* rowNamed(SettingTab& page, const QString& name)
{
    for (QWidget* row : rowsOf(page)) {
        if (rowLabel(row, 1)->text() == name)
            return row;
    }
    return nullptr;
}

QStringList rowNames(SettingTab& page)
{
    QStringList names;
    for (QWidget* row : rowsOf(page))
        names << rowLabel(row, 1)->text();
    return names;
}

QStringList checkedRowNames(SettingTab& page)
{
    QStringList names;
    for (QWidget* row : rowsOf(page)) {
        if (rowCheckBox(row)->isChecked())
            names << rowLabel(row, 1)->text();
    }
    return names;
}

OrvCheckBox* selectAllBox(SettingTab& page)
{
    for (OrvCheckBox* box : page.findChildren<OrvCheckBox*>()) {
        if (box->text() == QStringLiteral("全选"))
            return box;
    }
    return nullptr;
}

QStringList settingNames(bool onlyUsed)
{
    QStringList names;
    for (const key_setting& setting : KeyDatabase::getInstance().queryKeySettings(onlyUsed))
        names << setting.key_name;
    return names;
}

int storeSetting(const QString& name, int type, int unique)
{
    key_setting setting;
    setting.key_name = name;
    setting.key_type = type;
    setting.is_unique = unique;
    return KeyDatabase::getInstance().insertKeySetting(setting);
}

OrvDialog* editDialog(SettingTab& page)
{
    for (OrvDialog* dialog : page.findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QLabel* title = dialog->titleBar()->findChild<QLabel*>(QStringLiteral("titlebar_text"));
        if (title && title->text() == QStringLiteral("ID编辑"))
            return dialog;
    }
    return nullptr;
}

// The texts of the checked radio buttons of the edit dialog ("userid", "是").
QStringList checkedChoices(OrvDialog* dialog)
{
    QStringList texts;
    for (const OrvRadioButton* button : dialog->findChildren<OrvRadioButton*>()) {
        if (button->isChecked())
            texts << button->textLabel()->text();
    }
    return texts;
}

void chooseInDialog(OrvDialog* dialog, const QString& text)
{
    for (OrvRadioButton* button : dialog->findChildren<OrvRadioButton*>()) {
        if (button->textLabel()->text() == text)
            button->setChecked(true);
    }
}

} // namespace

Q_DECLARE_METATYPE(Action)

class SettingTabTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void rowsShowSettings();
    void editDialogFill();
    void save_data();
    void save();
    void saveFailsForVanishedId();
    void changeDuringBurn_data();
    void changeDuringBurn();
    void checkedRowsAction_data();
    void checkedRowsAction();
    void selectAllSkipsDisabledRows();
    void clearLayoutEmptiesNested();

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void SettingTabTest::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
}

void SettingTabTest::init()
{
    // The delivered "sn" (userid, unique, selected, default), then "mac"
    // (efuse, not unique) and "wifi" (userid, unique), neither selected.
    QVERIFY(m_workDir->resetDatabase());
    QVERIFY(storeSetting(QStringLiteral("mac"), 2, 0) > 0);
    QVERIFY(storeSetting(QStringLiteral("wifi"), 1, 1) > 0);
}

void SettingTabTest::rowsShowSettings()
{
    // GIVEN an ID of a type without a word, with a name that looks like markup
    const int odd = storeSetting(QStringLiteral("<b>x</b>"), 7, 1);
    QVERIFY(KeyDatabase::getInstance().setKeySettingsUsed({odd}, true));
    SettingTab page;

    // THEN one row per ID by id: name, type word, unique mark, state
    QVector<QStringList> texts;
    QVector<QVariantList> properties;
    for (QWidget* row : rowsOf(page)) {
        QStringList cells;
        for (int cell = 1; cell <= 4; ++cell)
            cells << rowLabel(row, cell)->text();
        cells << rowLabel(row, 4)->styleSheet() << row->property("class").toString();
        texts << cells;
        const OrvCheckBox* box = rowCheckBox(row);
        properties << QVariantList{box->property("key_id"), box->property("key_type"), box->property("is_used"),
                                   box->isChecked()};
    }
    const QString unique = QStringLiteral("<span style=\"color: #ff5722;\">唯一</span>");
    const QString selected = QStringLiteral("color: #15428b;");
    const QString notSelected = QStringLiteral("color: grey;");
    QCOMPARE(texts, QVector<QStringList>({
                        {"sn", "userid", unique, "已选择", selected, "key_item"},
                        {"mac", "efuse", "一般", "未选择", notSelected, "key_item"},
                        {"wifi", "userid", unique, "未选择", notSelected, "key_item"},
                        {"<b>x</b>", "", unique, "已选择", selected, ""},
                    }));
    QCOMPARE(properties, QVector<QVariantList>({{1, 1, 1, false},
                                                {2, 2, 0, false},
                                                {3, 1, 0, false},
                                                {odd, 7, 1, false}}));
    QVERIFY(!rowsOf(page).last()->property("class").isValid());
    QCOMPARE(rowLabel(rowsOf(page).last(), 1)->textFormat(), Qt::PlainText);

    // WHEN only one ID is left, THEN its row has no "class" either
    QCOMPARE(KeyDatabase::getInstance().deleteKeySettings({2, 3, odd}), 3);
    page.updateKeyList();
    QCOMPARE(rowsOf(page).size(), 1);
    QVERIFY(!rowsOf(page).first()->property("class").isValid());
}

void SettingTabTest::editDialogFill()
{
    SettingTab page;
    QVERIFY(!editDialog(page));

    // WHEN the default ID's "修改" is clicked
    rowNamed(page, QStringLiteral("sn"))->findChild<OrvButton*>()->click();
    OrvDialog* dialog = editDialog(page);
    QVERIFY(dialog && dialog->isVisible() && dialog->isModal());
    auto* name = dialog->findChild<OrvLineEdit*>();
    // THEN its name cannot be changed
    QCOMPARE(name->text(), QStringLiteral("sn"));
    QVERIFY(!name->isEnabled());
    QCOMPARE(checkedChoices(dialog), QStringList({"userid", "是"}));

    // WHEN another ID is edited, THEN its type and unique flag are shown
    dialog->close();
    rowNamed(page, QStringLiteral("mac"))->findChild<OrvButton*>()->click();
    QCOMPARE(editDialog(page), dialog); // made once, reused
    QCOMPARE(name->text(), QStringLiteral("mac"));
    QVERIFY(name->isEnabled());
    QCOMPARE(checkedChoices(dialog), QStringList({"efuse", "否"}));

    // WHEN "添加" follows, THEN an empty, enabled name with the defaults
    page.onAddClicked();
    QVERIFY(dialog->isVisible());
    QCOMPARE(name->text(), QString());
    QVERIFY(name->isEnabled());
    QCOMPARE(checkedChoices(dialog), QStringList({"userid", "是"}));
}

void SettingTabTest::save_data()
{
    QTest::addColumn<QString>("edited"); // "" adds a new ID
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("alert"); // "" for success
    QTest::addColumn<QStringList>("names"); // the IDs afterwards

    const QStringList before = {"sn", "mac", "wifi"};
    QTest::newRow("empty name") << "" << "" << "请填写ID名称" << before;
    QTest::newRow("blanks only") << "" << "  \t " << "请填写ID名称" << before;
    QTest::newRow("add with another's name") << "" << "sn" << "ID名称已存在" << before;
    QTest::newRow("rename to another's name") << "mac" << " wifi " << "ID名称已存在" << before;
    QTest::newRow("add, trimmed") << "" << "  hdcp  " << "" << QStringList{"sn", "mac", "wifi", "hdcp"};
    QTest::newRow("keep own name") << "mac" << "mac" << "" << before;
    QTest::newRow("rename") << "mac" << "mac2" << "" << QStringList{"sn", "mac2", "wifi"};
    QTest::newRow("names differ in case") << "" << "SN" << "" << QStringList{"sn", "mac", "wifi", "SN"};
}

void SettingTabTest::save()
{
    QFETCH(QString, edited);
    QFETCH(QString, typed);
    QFETCH(QString, alert);
    QFETCH(QStringList, names);
    SettingTab page;
    QSignalSpy updated(&page, &SettingTab::keySettingUpdated);
    // GIVEN a checked row and a checked select-all box
    rowCheckBox(rowNamed(page, QStringLiteral("wifi")))->setChecked(true);
    selectAllBox(page)->setChecked(true);

    // WHEN the dialog is filled and saved, as efuse and not unique
    if (edited.isEmpty())
        page.onAddClicked();
    else
        rowNamed(page, edited)->findChild<OrvButton*>()->click();
    OrvDialog* dialog = editDialog(page);
    dialog->findChild<OrvLineEdit*>()->setText(typed);
    chooseInDialog(dialog, QStringLiteral("efuse"));
    chooseInDialog(dialog, QStringLiteral("否"));
    page.onSaveClicked();

    QCOMPARE(settingNames(false), names);
    if (!alert.isEmpty()) {
        // THEN refused: the dialog stays, the list and its checks too
        QCOMPARE(page_alerts::shown(&page), QStringList{alert});
        QVERIFY(dialog->isVisible());
        QCOMPARE(updated.count(), 0);
        QCOMPARE(checkedRowNames(page), QStringList{"wifi"});
        page_alerts::closeAll(&page);
        return;
    }
    // THEN stored with the chosen type and flag, never used nor default; the
    // list is rebuilt unchecked, the select-all box keeps its state
    QVERIFY(page_alerts::shown(&page).isEmpty());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(rowNames(page), names);
    QVERIFY(checkedRowNames(page).isEmpty());
    QVERIFY(selectAllBox(page)->isChecked());
    const key_setting stored = KeyDatabase::getInstance().findKeySetting(typed.trimmed());
    QCOMPARE(stored.key_type, 2);
    QCOMPARE(stored.is_unique, 0);
    QCOMPARE(stored.is_used, 0);
    QCOMPARE(stored.is_default, 0);
}

void SettingTabTest::saveFailsForVanishedId()
{
    // GIVEN the dialog open on "mac", which is then deleted elsewhere
    SettingTab page;
    QSignalSpy updated(&page, &SettingTab::keySettingUpdated);
    rowNamed(page, QStringLiteral("mac"))->findChild<OrvButton*>()->click();
    QCOMPARE(KeyDatabase::getInstance().deleteKeySettings({2}), 1);

    // WHEN saved, THEN the update changes no row: refused, and the list
    // shows what the database holds
    page.onSaveClicked();
    QCOMPARE(page_alerts::shown(&page), QStringList{"保存失败"});
    page_alerts::closeAll(&page);
    QVERIFY(editDialog(page)->isVisible());
    QCOMPARE(updated.count(), 0);
    QCOMPARE(rowNames(page), QStringList({"sn", "wifi"}));
}

// A change while a burn holds the database's write lock: the page waits
// its 2 s in all, then tells the operator why, and shows the database as it is.
void SettingTabTest::changeDuringBurn_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("ownBurn"); // the burn is this program's own
    QTest::addColumn<QString>("alert");
    const QString busy = DatabaseError::fromSqliteCode(5, QString()).alertText();
    const QString burning = QStringLiteral("正在烧写，请等烧写结束后再修改设置");
    QTest::newRow("add an ID, another program burns") << "add" << false << "保存失败\n" + busy;
    QTest::newRow("delete, another program burns") << "delete" << false << "删除失败\n" + busy;
    QTest::newRow("select, another program burns") << "select" << false << "设置失败\n" + busy;
    QTest::newRow("add an ID, own burn") << "add" << true << burning;
    QTest::newRow("delete, own burn") << "delete" << true << burning;
    QTest::newRow("deselect, own burn") << "deselect" << true << burning;
}

void SettingTabTest::changeDuringBurn()
{
    QFETCH(QString, change);
    QFETCH(bool, ownBurn);
    QFETCH(QString, alert);
    // GIVEN "mac" checked and a burn that holds the database, of another
    // program or of this one (which the page can ask about)
    SettingTab page;
    QSignalSpy updated(&page, &SettingTab::keySettingUpdated);
    rowCheckBox(rowNamed(page, QStringLiteral("mac")))->setChecked(true);
    BurnRecordStore burn(m_workDir->databaseFile());
    QList<key_setting> used;
    QString error;
    QVERIFY2(burn.beginBurn(&used, &error), qPrintable(error));
    page.setOwnBurnCheck([ownBurn] { return ownBurn; });
    bool waited = false;
    setDatabaseWaitObserver([&waited] { waited = true; });

    // WHEN the operator changes the IDs
    QElapsedTimer clock;
    clock.start();
    if (change == "add") {
        page.onAddClicked();
        editDialog(page)->findChild<OrvLineEdit*>()->setText(QStringLiteral("imei"));
        page.onSaveClicked();
    } else if (change == "delete") {
        page.onDeleteClicked();
    } else if (change == "select") {
        page.onSelectClicked();
    } else {
        page.onDeselectClicked();
    }
    setDatabaseWaitObserver({});

    // THEN told why, nothing changed: this program's burn refused at once,
    // another's after the wait for the lock. The bound is a hang check: the
    // 2 s budget and the page's own work, on a loaded machine too.
    QCOMPARE(waited, !ownBurn);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(page_alerts::shown(&page), QStringList{alert});
    page_alerts::closeAll(&page);
    QCOMPARE(updated.count(), 0);
    if (change == "add")
        QVERIFY(editDialog(page)->isVisible()); // the name typed is not lost
    burn.abandonBurn();
    QCOMPARE(settingNames(false), QStringList({"sn", "mac", "wifi"}));
    QCOMPARE(settingNames(true), QStringList{"sn"});
    QCOMPARE(rowNames(page), settingNames(false));
}

void SettingTabTest::checkedRowsAction_data()
{
    QTest::addColumn<QStringList>("used");    // selected IDs in the database
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("checked"); // rows checked before the click
    QTest::addColumn<QString>("alert");       // "" when it goes through
    QTest::addColumn<QStringList>("names");   // IDs afterwards
    QTest::addColumn<QStringList>("usedAfter");

    const QStringList all = {"sn", "mac", "wifi"};
    const QStringList sn = {"sn"};
    const QStringList snWifi = {"sn", "wifi"};
    const QStringList none;
    QTest::newRow("delete unselected") << sn << Action::Delete << QStringList{"mac"} << "" << snWifi << sn;
    QTest::newRow("delete keeps the default") << snWifi << Action::Delete << QStringList{"sn", "mac"} << ""
                                              << snWifi << snWifi;
    QTest::newRow("delete the only selected default") << sn << Action::Delete << sn << keepOne << all << sn;
    QTest::newRow("delete every selected") << snWifi << Action::Delete << snWifi << keepOne << all << snWifi;
    QTest::newRow("delete nothing checked") << sn << Action::Delete << none << "" << all << sn;
    QTest::newRow("delete with none selected") << none << Action::Delete << QStringList{"mac"} << keepOne << all
                                               << none;
    QTest::newRow("select") << sn << Action::Select << QStringList{"mac", "wifi"} << "" << all << all;
    QTest::newRow("select nothing checked") << sn << Action::Select << none << "设置失败" << all << sn;
    QTest::newRow("deselect") << snWifi << Action::Deselect << QStringList{"wifi"} << "" << all << sn;
    QTest::newRow("deselect an unselected") << sn << Action::Deselect << QStringList{"mac"} << "" << all << sn;
    QTest::newRow("deselect every selected") << snWifi << Action::Deselect << snWifi << keepOne << all << snWifi;
    QTest::newRow("deselect with none selected") << none << Action::Deselect << none << keepOne << all << none;
}

void SettingTabTest::checkedRowsAction()
{
    QFETCH(QStringList, used);
    QFETCH(Action, action);
    QFETCH(QStringList, checked);
    QFETCH(QString, alert);
    QFETCH(QStringList, names);
    QFETCH(QStringList, usedAfter);
    KeyDatabase& database = KeyDatabase::getInstance();
    QVERIFY(database.setKeySettingsUsed({1, 2, 3}, false));
    QList<int> usedIds;
    for (const QString& name : qAsConst(used))
        usedIds << database.findKeySetting(name).id;
    QVERIFY(usedIds.isEmpty() || database.setKeySettingsUsed(usedIds, true));

    SettingTab page;
    QSignalSpy updated(&page, &SettingTab::keySettingUpdated);
    for (const QString& name : qAsConst(checked))
        rowCheckBox(rowNamed(page, name))->setChecked(true);
    selectAllBox(page)->setChecked(true);

    switch (action) {
    case Action::Delete: page.onDeleteClicked(); break;
    case Action::Select: page.onSelectClicked(); break;
    case Action::Deselect: page.onDeselectClicked(); break;
    }

    QCOMPARE(settingNames(false), names);
    QCOMPARE(settingNames(true), usedAfter);
    if (!alert.isEmpty()) {
        // THEN refused: the list and its checks stay as they were
        QCOMPARE(page_alerts::shown(&page), QStringList{alert});
        page_alerts::closeAll(&page);
        QCOMPARE(updated.count(), 0);
        QCOMPARE(checkedRowNames(page), checked);
        QVERIFY(selectAllBox(page)->isChecked());
        return;
    }
    // THEN done: the list is rebuilt from the database, nothing checked
    QVERIFY(page_alerts::shown(&page).isEmpty());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(rowNames(page), names);
    QStringList shownUsed;
    for (QWidget* row : rowsOf(page)) {
        if (rowCheckBox(row)->property("is_used").toInt() == 1)
            shownUsed << rowLabel(row, 1)->text();
    }
    QCOMPARE(shownUsed, usedAfter);
    QVERIFY(checkedRowNames(page).isEmpty());
    QVERIFY(!selectAllBox(page)->isChecked());
}

void SettingTabTest::selectAllSkipsDisabledRows()
{
    SettingTab page;
    QSignalSpy updated(&page, &SettingTab::keySettingUpdated);
    rowCheckBox(rowNamed(page, QStringLiteral("mac")))->setEnabled(false);

    page.onSelectAllClicked(true);
    QCOMPARE(checkedRowNames(page), QStringList({"sn", "wifi"}));
    page.onSelectAllClicked(false);
    QVERIFY(checkedRowNames(page).isEmpty());
    QCOMPARE(updated.count(), 0);
}

void SettingTabTest::clearLayoutEmptiesNested()
{
    QWidget host;
    auto* outer = new QVBoxLayout(&host);
    QPointer<QWidget> top = new QLabel(QStringLiteral("top"));
    outer->addWidget(top);
    auto* inner = new QHBoxLayout;
    QPointer<QWidget> nested = new QLabel(QStringLiteral("nested"));
    inner->addWidget(nested);
    inner->addStretch();
    outer->addLayout(inner);
    outer->addSpacing(5);

    clearLayout(outer);
    QCOMPARE(outer->count(), 0);
    QVERIFY(top.isNull());
    QVERIFY(nested.isNull());
    clearLayout(nullptr); // nothing to do
}

QTEST_MAIN(SettingTabTest)
#include "tst_setting_tab.moc"
