/*
 * Builds the ID settings page: a scrolling list with one row per ID setting, a tool bar acting on
 * the checked rows, a notice, and an edit dialog built on first use. Each row's check box carries
 * the setting's id and selected state as properties, which the tool bar actions read back. Every
 * write first refuses while a burn runs, then asks whether the database can be written, then
 * writes, rebuilds the list from the database and emits keySettingUpdated. A database failure also
 * rebuilds the list before its alert. editingId tells the one shared dialog whether it adds a
 * setting (below 1) or edits one.
 */
#include "setting_tab.h"

#include "database_connections.h"
#include "database_wait.h"
#include "key_database.h"
#include "key_setting.h"
#include "key_types.h"
#include "page_helpers.h"

#include "font_awesome.h"
#include "orv_button.h"
#include "orv_check_box.h"
#include "orv_dialog.h"
#include "orv_elided_label.h"
#include "orv_line_edit.h"
#include "orv_radio_button.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString keepOneSelected = QStringLiteral("请最少保留一个\"已选择\"的ID");

OrvButton* iconButton(FontAwesome::IconIdentity icon, const QString& text)
{
    auto* button = new OrvButton;
    FontAwesome::addButtonIcon(button, icon, text);
    return button;
}

} // namespace

SettingTab::SettingTab(QWidget* parent)
    : QWidget(parent)
{
    // -1 makes the dialog add a new setting when shown; the dialog itself is built on first use in
    // showEditDialog.
    editingId = -1;
    m_editDialog = nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);
    layout->addWidget(createKeyArea(), 1);
    layout->addWidget(createToolBar());
    layout->addWidget(createNoticeBox());
}

SettingTab::~SettingTab() = default;

void SettingTab::setOwnBurnCheck(std::function<bool()> burnRunning)
{
    // With no check set, or one that returns false, the write actions go ahead; refusedDuringBurn
    // consults it.
    m_burnRunning = std::move(burnRunning);
}

QWidget* SettingTab::createKeyArea()
{
    // m_rows holds only the rows, so updateKeyList can clear and refill it; the stretch added
    // below keeps the rows packed at the top.
    m_rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(m_rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("key_list"));
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(5, 0, 5, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(m_rows);
    listLayout->addStretch();

    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("key_area"));
    area->setWidgetResizable(true);
    area->setWidget(list);

    auto* wrapper = new QWidget;
    auto* wrapperLayout = new QVBoxLayout(wrapper);
    wrapperLayout->setContentsMargins(0, 0, 0, 0);
    wrapperLayout->setSpacing(0);
    wrapperLayout->addWidget(area);

    // Filled now, so the page shows the settings from the start.
    updateKeyList();
    return wrapper;
}

QWidget* SettingTab::createToolBar()
{
    m_selectAll = new OrvCheckBox(QStringLiteral("全选"));
    m_addButton = iconButton(FontAwesome::IconPlus, QStringLiteral("添加"));
    m_deleteButton = iconButton(FontAwesome::IconTrash, QStringLiteral("删除"));
    m_selectButton = iconButton(FontAwesome::IconWrench, QStringLiteral("选择"));
    m_deselectButton = iconButton(FontAwesome::IconUndo, QStringLiteral("取消选择"));
    connect(m_selectAll, &OrvCheckBox::clicked, this, &SettingTab::onSelectAllClicked);
    connect(m_addButton, &QPushButton::clicked, this, &SettingTab::onAddClicked);
    connect(m_deleteButton, &QPushButton::clicked, this, &SettingTab::onDeleteClicked);
    connect(m_selectButton, &QPushButton::clicked, this, &SettingTab::onSelectClicked);
    connect(m_deselectButton, &QPushButton::clicked, this, &SettingTab::onDeselectClicked);

    auto* toolBar = new QWidget;
    auto* layout = new QHBoxLayout(toolBar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_selectAll);
    layout->addStretch();
    layout->addWidget(m_addButton);
    layout->addWidget(m_deleteButton);
    layout->addWidget(m_selectButton);
    layout->addWidget(m_deselectButton);
    return toolBar;
}

QWidget* SettingTab::createNoticeBox()
{
    auto* box = new QGroupBox(QStringLiteral("注意"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 15, 10, 10);
    layout->setSpacing(0);
    auto* notice = new QLabel(QStringLiteral("<ul>"
                                             "<li>ID名称不能重复</li>"
                                             "<li>点击\"选择\"按钮使勾选的ID变为\"已选择\"</li>"
                                             "<li>\"已选择\"的ID最少应该有一个，将在\"ID烧写\"页面显示</li>"
                                             "<li>名为\"sn\"的ID默认\"已选择\"，无法修改名称、无法删除</li>"
                                             "</ul>"));
    notice->setWordWrap(true);
    layout->addWidget(notice);
    return box;
}

QWidget* SettingTab::createTypeGroup()
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    m_typeGroup = new QButtonGroup(this);
    m_typeGroup->setExclusive(true);
    // Button ids are the keys of keyTypeNames, so checkedId() gives the key type to store and
    // showEditDialog checks a type by its key.
    for (auto it = keyTypeNames.cbegin(); it != keyTypeNames.cend(); ++it) {
        auto* button = new OrvRadioButton(it.value());
        m_typeGroup->addButton(button, it.key());
        layout->addWidget(button);
    }
    // The type with key 1 starts checked when keyTypeNames has it; showEditDialog also falls back
    // to type 1 for a new setting.
    if (QAbstractButton* first = m_typeGroup->button(1))
        first->setChecked(true);
    layout->addStretch();
    return box;
}

QWidget* SettingTab::createUniqueGroup()
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    m_uniqueGroup = new QButtonGroup(this);
    m_uniqueGroup->setExclusive(true);
    auto* yes = new OrvRadioButton(QStringLiteral("是"));
    auto* no = new OrvRadioButton(QStringLiteral("否"));
    // Ids 1 and 0 are the stored is_unique values, which showEditDialog checks and onSaveClicked
    // reads back through checkedId().
    m_uniqueGroup->addButton(yes, 1);
    m_uniqueGroup->addButton(no, 0);
    yes->setChecked(true);
    layout->addWidget(yes);
    layout->addWidget(no);
    layout->addStretch();
    return box;
}

void SettingTab::createEditDialog()
{
    m_editDialog = new OrvDialog(this, true);
    m_editDialog->setTitle(QStringLiteral("ID编辑"));
    m_editDialog->setFixedWidth(400);
    m_editDialog->setModal(true);

    m_nameEdit = new OrvLineEdit;
    m_saveButton = iconButton(FontAwesome::IconSave, QStringLiteral("保存"));
    m_cancelButton = iconButton(FontAwesome::IconRemove, QStringLiteral("取消"));
    connect(m_saveButton, &QPushButton::clicked, this, &SettingTab::onSaveClicked);
    // Cancel only closes the dialog; it is kept and refilled on the next show.
    connect(m_cancelButton, &QPushButton::clicked, m_editDialog, &QWidget::close);

    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(10);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_saveButton);
    buttonLayout->addWidget(m_cancelButton);

    auto* form = new QFormLayout;
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(QStringLiteral("ID类型"), createTypeGroup());
    form->addRow(QStringLiteral("ID唯一"), createUniqueGroup());
    form->addRow(QStringLiteral("ID名称"), m_nameEdit);
    form->addRow(new QLabel, buttons);
    m_editDialog->setContentLayout(form);
}

QWidget* SettingTab::createKeyRow(const key_setting& setting)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 5, 0, 8);
    layout->setSpacing(5);

    auto* check = new OrvCheckBox;
    // checkedIds reads these back; is_used is reduced to 1 or 0 because checkedIds counts a
    // selected row only when the value is exactly 1.
    check->setProperty("key_id", setting.id);
    check->setProperty("key_type", setting.key_type);
    check->setProperty("is_used", setting.is_used != 0 ? 1 : 0);
    layout->addWidget(check);

    // An operator's name is shown as it was typed, never read as markup, and
    // cut at the right where it is longer than its cell.
    layout->addWidget(new OrvElidedLabel(setting.key_name), 1);
    layout->addWidget(new QLabel(keyTypeNames.value(setting.key_type)), 1);
    layout->addWidget(new QLabel(setting.is_unique == 1 ? QStringLiteral("<span style=\"color: #ff5722;\">唯一</span>")
                                                       : QStringLiteral("一般")),
                      1);
    QLabel* state = new QLabel(setting.is_used != 0 ? QStringLiteral("已选择") : QStringLiteral("未选择"));
    state->setStyleSheet(setting.is_used != 0 ? QStringLiteral("color: #15428b;") : QStringLiteral("color: grey;"));
    layout->addWidget(state, 1);

    OrvButton* edit = iconButton(FontAwesome::IconEdit, QStringLiteral("修改"));
    const int id = setting.id;
    // The id is captured by value; the button and this connection go with the row when the list is
    // rebuilt.
    connect(edit, &QPushButton::clicked, this, [this, id]() { onEditClicked(id); });
    layout->addWidget(edit);
    return row;
}

void SettingTab::updateKeyList()
{
    KeyDatabase& database = KeyDatabase::getInstance();
    const QList<key_setting> settings = database.queryKeySettings(false);
    if (database.lastError().isError()) {
        // No list rather than an empty one: the rows of the last reading stay.
        qWarning().noquote() << "ID settings not read:" << database.lastError().logText();
        return;
    }
    QLayout* rowsLayout = m_rows->layout();
    // Deletes the old rows and their widgets before the new ones are added.
    clearLayout(rowsLayout);
    for (int i = 0; i < settings.size(); ++i) {
        QWidget* row = createKeyRow(settings.at(i));
        // Every row but the last gets the key_item style class, set through setStyleProperty so
        // the style sheet applies at once; with three settings, rows 0 and 1 get it.
        if (i < settings.size() - 1)
            setStyleProperty(row, "class", QStringLiteral("key_item"));
        rowsLayout->addWidget(row);
    }
}

void SettingTab::showEditDialog()
{
    // Built once and reused; the fields are refilled on each show.
    if (!m_editDialog)
        createEditDialog();
    int type = 1;
    int unique = 1;
    QString name;
    bool nameEditable = true;
    // Below 1 means a new setting: the fields keep type 1, unique, and an empty editable name.
    if (editingId >= 1) {
        KeyDatabase& database = KeyDatabase::getInstance();
        const key_setting setting = database.getKeySetting(editingId);
        // A failed read alerts and leaves the dialog unshown.
        if (database.lastError().isError()) {
            failed(QStringLiteral("读取失败"), database.lastError());
            return;
        }
        type = setting.key_type;
        unique = setting.is_unique;
        name = setting.key_name;
        nameEditable = setting.is_default != 1; // a default ID keeps its name
    }
    // A value with no matching button leaves the group's previous check as it was.
    if (QAbstractButton* button = m_typeGroup->button(type))
        button->setChecked(true);
    if (QAbstractButton* button = m_uniqueGroup->button(unique))
        button->setChecked(true);
    m_nameEdit->setText(name);
    m_nameEdit->setEnabled(nameEditable);
    m_editDialog->show();
}

void SettingTab::onAddClicked()
{
    editingId = -1;
    showEditDialog();
}

void SettingTab::onEditClicked(int id)
{
    editingId = id;
    showEditDialog();
}

void SettingTab::onSaveClicked()
{
    if (refusedDuringBurn())
        return; // the dialog stays open
    DatabaseWaitScope wait; // one operator action: its 2 s for a held database in all
    KeyDatabase& database = KeyDatabase::getInstance();
    // Surrounding spaces are dropped, so a name of only spaces counts as empty and is refused.
    const QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty()) {
        alert(QStringLiteral("请填写ID名称"));
        return;
    }
    if (!readyToWrite(QStringLiteral("保存失败")))
        return; // the dialog stays open
    const bool isNew = editingId < 1;
    const key_setting sameName = database.findKeySetting(name);
    if (database.lastError().isError()) {
        failed(QStringLiteral("保存失败"), database.lastError());
        return;
    }
    // A stored setting of the same name clashes unless it is the one being edited: editing id 4
    // named "a" and saving "a" again finds id 4 and goes on, while an id 7 named "a" is refused.
    if (sameName.id > 0 && (isNew || sameName.id != editingId)) {
        alert(QStringLiteral("ID名称已存在"));
        return;
    }

    key_setting setting;
    setting.id = editingId;
    setting.key_name = name;
    setting.key_type = m_typeGroup->checkedId();
    setting.is_unique = m_uniqueGroup->checkedId();
    setting.is_used = 0;
    setting.is_default = 0;
    const int result = isNew ? database.insertKeySetting(setting) : database.updateKeySetting(setting);
    if (result <= 0) {
        // Nothing stored (the ID may have gone meanwhile): the list shows
        // what the database holds.
        failed(QStringLiteral("保存失败"), database.lastError());
        return;
    }
    // The list is rebuilt before the dialog closes and the other pages are told of the change.
    updateKeyList();
    m_editDialog->close();
    emit keySettingUpdated();
}

void SettingTab::onSelectAllClicked(bool checked)
{
    // Disabled check boxes keep their state; the boxes are found afresh, so rows rebuilt meanwhile
    // are covered.
    for (OrvCheckBox* box : rowCheckBoxes()) {
        if (box->isEnabled())
            box->setChecked(checked);
    }
}

void SettingTab::onDeleteClicked()
{
    if (refusedDuringBurn())
        return;
    DatabaseWaitScope wait;
    KeyDatabase& database = KeyDatabase::getInstance();
    int usedCount = 0;
    // usedCount is how many checked rows are selected, which keepsOneSelected needs.
    const QList<int> ids = checkedIds(&usedCount);
    // Refused when the database cannot be written, or when the checked rows take in every selected
    // ID.
    if (!readyToWrite(QStringLiteral("删除失败")) || !keepsOneSelected(usedCount, QStringLiteral("删除失败")))
        return;
    if (database.deleteKeySettings(ids) < 0) { // default IDs among them stay
        failed(QStringLiteral("删除失败"), database.lastError());
        return;
    }
    updateKeyList();
    m_selectAll->setChecked(false);
    emit keySettingUpdated();
}

void SettingTab::setKeysUsed(bool used)
{
    if (refusedDuringBurn())
        return;
    DatabaseWaitScope wait;
    KeyDatabase& database = KeyDatabase::getInstance();
    int usedCount = 0;
    const QList<int> ids = checkedIds(&usedCount);
    if (!readyToWrite(QStringLiteral("设置失败")))
        return;
    // Only deselecting can leave no ID selected, so the check applies to it alone.
    if (!used && !keepsOneSelected(usedCount, QStringLiteral("设置失败")))
        return;
    if (!database.setKeySettingsUsed(ids, used)) { // also when nothing is checked
        failed(QStringLiteral("设置失败"), database.lastError());
        return;
    }
    updateKeyList();
    m_selectAll->setChecked(false);
    emit keySettingUpdated();
}

void SettingTab::onSelectClicked()
{
    setKeysUsed(true);
}

void SettingTab::onDeselectClicked()
{
    setKeysUsed(false);
}

QList<OrvCheckBox*> SettingTab::rowCheckBoxes() const
{
    // Every OrvCheckBox under m_rows, found by search, so it follows the rows updateKeyList last
    // built; the select-all box lies outside m_rows and is never among them.
    return m_rows->findChildren<OrvCheckBox*>();
}

QList<int> SettingTab::checkedIds(int* usedCount) const
{
    QList<int> ids;
    *usedCount = 0;
    for (const OrvCheckBox* box : rowCheckBoxes()) {
        if (!box->isChecked())
            continue;
        ids << box->property("key_id").toInt();
        // Counted from the row's property, as shown when the list was built, not from the database
        // now.
        if (box->property("is_used").toInt() == 1)
            ++*usedCount;
    }
    return ids;
}

bool SettingTab::keepsOneSelected(int usedCount, const QString& failure)
{
    KeyDatabase& database = KeyDatabase::getInstance();
    // The selected count is read from the database now; when every selected ID is among the
    // checked ones, say 2 selected and both checked, the action would leave none and is refused.
    const int selected = database.queryKeySettings(true).size();
    if (database.lastError().isError()) {
        failed(failure, database.lastError());
        return false;
    }
    if (usedCount == selected) {
        alert(keepOneSelected);
        return false;
    }
    return true;
}

bool SettingTab::refusedDuringBurn()
{
    // With no check set it never refuses.
    if (!m_burnRunning || !m_burnRunning())
        return false;
    alert(QStringLiteral("正在烧写，请等烧写结束后再修改设置"));
    return true;
}

bool SettingTab::readyToWrite(const QString& failure)
{
    // The database layer decides whether a write may go ahead; its error is reported like any
    // other failure.
    const DatabaseError error = DatabaseConnections::beforeWrite();
    if (!error.isError())
        return true;
    failed(failure, error);
    return false;
}

void SettingTab::alert(const QString& text)
{
    OrvDialog::alert(this, text, true);
}

void SettingTab::failed(const QString& what, const DatabaseError& error)
{
    // Only a real error is logged; the list is rebuilt either way, so it matches the database
    // before the alert shows.
    if (error.isError())
        qWarning().noquote() << "ID settings action failed:" << error.logText();
    updateKeyList();
    // With no error the alert shows only the action's failure text.
    alert(error.isError() ? what + QLatin1Char('\n') + error.alertText() : what);
}

void clearLayout(QLayout* layout)
{
    if (!layout)
        return;
    // Takes items from the front until none remain, emptying nested layouts first and deleting
    // each widget and item.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* inner = item->layout())
            clearLayout(inner);
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
}
