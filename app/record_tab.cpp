#include "record_tab.h"

#include "app_settings.h"
#include "burn_record_model.h"
#include "database_wait.h"
#include "elided_cell_tips.h"
#include "key_database.h"
#include "workbook/workbook_writer.h"

#include "font_awesome.h"
#include "orv_button.h"
#include "orv_combo_box.h"
#include "orv_dialog.h"
#include "orv_line_edit.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QTableView>
#include <QVBoxLayout>

#include <limits>

namespace {

const int keyNameColumn = 1;
const int timeColumn = 3;
// The ID-name filter grows with the longest name up to this width; a longer
// name is shown cut.
const int keyNameFilterMaxWidth = 150;

// The records table. The ID-name column, sized to its contents, takes at
// most a quarter of the table's width: a long name is cut there and leaves
// the chip IDs and values their room.
class RecordTableView : public QTableView
{
public:
    int sizeHintForColumn(int column) const override
    {
        const int hint = QTableView::sizeHintForColumn(column);
        return column == keyNameColumn ? qMin(hint, viewport()->width() / 4) : hint;
    }
};

} // namespace

RecordTab::RecordTab(QWidget* parent)
    : QWidget(parent)
{
    createTable();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_table, 1);
    layout->addWidget(createToolBar());
}

RecordTab::~RecordTab() = default;

void RecordTab::createTable()
{
    m_model = new BurnRecordModel(this);
    m_table = new RecordTableView;
    m_table->setModel(m_model);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(keyNameColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(timeColumn, QHeaderView::ResizeToContents);
    header->setHighlightSections(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setSortingEnabled(false);
    // A text too long for its cell (a chip ID) keeps its start and its end,
    // where chips differ, around an ellipsis; the whole text is its tool tip.
    // Not wrapped: a wrapped word too long for its cell was cut at both ends.
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setItemDelegate(new ElidedCellTips(m_table));
}

QWidget* RecordTab::createToolBar()
{
    m_keyNameFilter = new OrvComboBox;
    m_keyNameFilter->setMaximumWidth(keyNameFilterMaxWidth);
    m_searchEdit = new OrvLineEdit;
    m_searchEdit->setPlaceholderText(QStringLiteral("chip id或key值"));
    m_searchButton = new OrvButton;
    FontAwesome::addButtonIcon(m_searchButton, FontAwesome::IconSearch, QStringLiteral("搜索"));
    m_exportButton = new OrvButton;
    FontAwesome::addButtonIcon(m_exportButton, FontAwesome::IconExport, QStringLiteral("导出记录"));
    connect(m_searchButton, &QPushButton::clicked, this, &RecordTab::searchRecords);
    connect(m_exportButton, &QPushButton::clicked, this, &RecordTab::onExportClicked);
    updateKeyNameFilter();

    auto* toolBar = new QWidget;
    auto* layout = new QHBoxLayout(toolBar);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    layout->addWidget(m_keyNameFilter);
    layout->addWidget(m_searchEdit);
    layout->addWidget(m_searchButton);
    layout->addStretch();
    layout->addWidget(m_exportButton);
    return toolBar;
}

void RecordTab::updateKeyNameFilter()
{
    m_keyNameFilter->clear();
    m_keyNameFilter->addItem(QStringLiteral("全部"), QString());
    const QList<key_setting> settings = KeyDatabase::getInstance().queryKeySettings(false);
    for (const key_setting& setting : settings)
        m_keyNameFilter->addItem(setting.key_name, setting.key_name);
}

void RecordTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_listing == Listing::None)
        searchRecords();
}

void RecordTab::searchRecords()
{
    m_listedFilter = {m_keyNameFilter->currentData().toString(), m_searchEdit->text().trimmed()};
    listRecords();
}

void RecordTab::listRecords()
{
    DatabaseWaitScope wait; // both statements share the 2 s for a held database
    KeyDatabase& database = KeyDatabase::getInstance();
    // Up to the highest id now: records stored meanwhile come with the next
    // refresh, none twice.
    const int lastId = database.lastBurnRecordId();
    const bool listed = m_model->showListing(
        [&](const BurnRecordModel::RowSink& add) {
            return lastId >= 0
                && database.readBurnRecords(m_listedFilter, std::numeric_limits<int>::min(), lastId, add);
        },
        lastId); // ids count the records, give or take deleted ones
    m_listing = listed ? Listing::Shown : Listing::Failed;
    m_lastListedId = listed ? lastId : 0;
}

void RecordTab::showNewRecords()
{
    if (m_listing == Listing::None)
        return;
    if (m_listing == Listing::Failed) { // nothing shown to add to
        listRecords();
        return;
    }
    DatabaseWaitScope wait;
    KeyDatabase& database = KeyDatabase::getInstance();
    const int lastId = database.lastBurnRecordId();
    if (lastId <= m_lastListedId)
        return; // nothing new, or the database cannot tell now: the next refresh
    const bool read = m_model->addRows([&](const BurnRecordModel::RowSink& add) {
        return database.readBurnRecords(m_listedFilter, m_lastListedId, lastId, add);
    });
    if (read)
        m_lastListedId = lastId;
}

void RecordTab::setRecordRow(int row, const burn_record& record)
{
    m_model->setRecord(row, record);
}

QString RecordTab::askExportPath(const QString& proposal)
{
    QFileDialog dialog(this, QStringLiteral("导出烧写记录"), proposal, QStringLiteral("excel文件(*.xlsx)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added before the dialog asks whether to replace an existing file.
    dialog.setDefaultSuffix(QStringLiteral("xlsx"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

int RecordTab::exportRecordLimit() const
{
    return WorkbookWriter::kMaxRows - 1; // below the header row
}

void RecordTab::onExportClicked()
{
    // Refused before the operator picks a file: no worksheet could hold the
    // shown table.
    const int records = m_model->rowCount();
    const int limit = exportRecordLimit();
    if (records > limit) {
        const QLocale numbers(QLocale::Chinese, QLocale::China);
        OrvDialog::alert(this,
                         QStringLiteral("无法导出：当前显示 %1 条记录，一个工作表最多容纳 %2 条记录。"
                                        "请缩小搜索范围，使显示的记录不超过 %2 条后再导出。")
                             .arg(numbers.toString(records), numbers.toString(limit)),
                         true);
        return;
    }
    const QString folder = parentDirPath(AppSettings::getInstance().currentPath());
    const QString proposal = folder + QStringLiteral("/burn_record_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".xlsx");
    const QString path = askExportPath(proposal);
    if (path.isEmpty())
        return;
    QString reason;
    if (exportToExcel(path, &reason))
        OrvDialog::alert(this, QStringLiteral("导出成功"), true);
    else
        OrvDialog::alert(this, QStringLiteral("导出失败：") + reason, true);
}

namespace {

// Why an export failed, in the operator's words.
QString exportFailureText(const WorkbookWriter& writer, const QString& path)
{
    const QString file = QDir::toNativeSeparators(path);
    switch (writer.failure()) {
    case WorkbookWriter::Failure::Folder:
        return QStringLiteral("无法在文件夹 %1 中写入文件，请检查文件夹是否存在以及写入权限")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    case WorkbookWriter::Failure::TooManyRows:
        return QStringLiteral("记录超过一个工作表可容纳的 %1 行").arg(WorkbookWriter::kMaxRows);
    case WorkbookWriter::Failure::Cell:
        return QStringLiteral("有记录的文本过长，无法写入单元格");
    case WorkbookWriter::Failure::Write:
        return QStringLiteral("无法写入文件 %1，请检查磁盘空间和写入权限").arg(file);
    case WorkbookWriter::Failure::Check:
        return QStringLiteral("写入的文件校验失败，磁盘或临时文件夹的空间可能不足");
    case WorkbookWriter::Failure::Replace:
        return QStringLiteral("无法替换 %1，它可能是一个文件夹或正被其他程序使用").arg(file);
    case WorkbookWriter::Failure::Workbook:
    case WorkbookWriter::Failure::None:
        break;
    }
    return QStringLiteral("无法创建工作簿");
}

} // namespace

bool RecordTab::exportToExcel(const QString& path, QString* reason)
{
    const int records = m_model->rowCount();
    if (records > exportRecordLimit()) {
        qCritical().noquote() << QStringLiteral("Export burn records failed: %1 records, more than the %2 that a "
                                                "worksheet holds below its header")
                                     .arg(records)
                                     .arg(exportRecordLimit());
        if (reason)
            *reason = QStringLiteral("记录数超过一个工作表可容纳的 %1 条").arg(exportRecordLimit());
        return false;
    }
    WorkbookWriter writer(path);
    const int columns = m_model->columnCount();
    const auto failed = [&writer, &path, reason]() {
        qCritical().noquote() << "Export burn records failed:" << writer.errorString();
        if (reason)
            *reason = exportFailureText(writer, path);
        return false;
    };

    QStringList cells;
    for (int column = 0; column < columns; ++column)
        cells << m_model->headerData(column, Qt::Horizontal).toString();
    if (!writer.appendRow(cells)) {
        // The layer makes the workbook and its worksheet together, on the
        // first row.
        if (writer.rowCount() == 0)
            qCritical() << "Open sheet failed";
        return failed();
    }

    // Each row's texts are made as it is written: no copy of the table.
    for (int row = 0; row < records; ++row) {
        m_model->rowTexts(row, cells);
        if (!writer.appendRow(cells))
            return failed();
    }
    if (!writer.save())
        return failed();
    return true;
}

QString parentDirPath(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QDir::currentPath();
    if (slash == path.size() - 1)
        return path;
    return path.left(slash);
}

QString validDirPath(const QString& path)
{
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return path;
    return QDir::currentPath();
}
