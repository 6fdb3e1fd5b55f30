#include "record_tab.h"

#include "app_settings.h"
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
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {

const int timeColumn = 3;
const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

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
    searchRecords();
}

RecordTab::~RecordTab() = default;

void RecordTab::createTable()
{
    m_table = new QTableWidget;
    m_table->setColumnCount(4);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Chip ID"), QStringLiteral("ID名称"), QStringLiteral("ID值"),
                                        QStringLiteral("烧写时间")});
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(timeColumn, QHeaderView::ResizeToContents);
    header->setHighlightSections(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setSortingEnabled(false);
}

QWidget* RecordTab::createToolBar()
{
    m_keyNameFilter = new OrvComboBox;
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

void RecordTab::searchRecords()
{
    const QString keyName = m_keyNameFilter->currentData().toString();
    const QString searchText = m_searchEdit->text().trimmed();
    fillTable(KeyDatabase::getInstance().queryBurnRecords(keyName, searchText));
}

void RecordTab::fillTable(const QList<burn_record>& records)
{
    const int count = records.size();
    // The IDs of one chip come one after another with the same chip ID and
    // time: their cells share one copy of each text (formatting the time is
    // the costliest part of a row, and a large table's texts its memory).
    QStringList timeTexts;
    timeTexts.reserve(count);
    QStringList chipTexts;
    chipTexts.reserve(count);
    for (int i = 0; i < count; ++i) {
        const burn_record& record = records.at(i);
        const bool sameTime = i > 0 && record.burn_time == records.at(i - 1).burn_time;
        timeTexts << (sameTime ? timeTexts.last() : record.burn_time.toString(timeFormat));
        chipTexts << (i > 0 && record.chip_id == chipTexts.last() ? chipTexts.last() : record.chip_id);
    }
    // Newest first by the time column's text, stably, as sorting the filled
    // table by that column would give; the records come sorted by the stored
    // time, so the rows move only where the local time steps back (the end
    // of summer time). Sorting the filled table instead costs more than
    // filling it.
    QVector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    const auto newerText = [&timeTexts](int a, int b) { return timeTexts.at(a) > timeTexts.at(b); };
    if (!std::is_sorted(order.begin(), order.end(), newerText))
        std::stable_sort(order.begin(), order.end(), newerText);

    // A header section sized to its contents or stretched is measured again
    // after every cell that changes, which made refilling a full table
    // quadratic: the sections stay as they are while the cells are set and
    // are sized once at the end. Emptying the table first lets the view lay
    // out the new rows once rather than one changed cell at a time.
    QHeaderView* header = m_table->horizontalHeader();
    QVector<QHeaderView::ResizeMode> modes;
    for (int column = 0; column < header->count(); ++column) {
        modes << header->sectionResizeMode(column);
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    }
    m_table->setRowCount(0);
    m_table->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const int i = order.at(row);
        setRecordRow(row, chipTexts.at(i), records.at(i), timeTexts.at(i));
    }
    for (int column = 0; column < modes.size(); ++column)
        header->setSectionResizeMode(column, modes.at(column));
}

void RecordTab::setRecordRow(int row, const burn_record& record)
{
    setRecordRow(row, record.chip_id, record, record.burn_time.toString(timeFormat));
}

void RecordTab::setRecordRow(int row, const QString& chipText, const burn_record& record, const QString& timeText)
{
    if (row < 0 || row >= m_table->rowCount())
        return; // the table would drop (and leak) items outside its rows
    const QString* texts[] = {&chipText, &record.key_name, &record.key_value, &timeText};
    for (int column = 0; column < 4; ++column) {
        auto* item = new QTableWidgetItem(*texts[column]);
        item->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, column, item);
    }
}

QString RecordTab::askExportPath(const QString& proposal)
{
    return QFileDialog::getSaveFileName(this, QStringLiteral("导出烧写记录"), proposal,
                                        QStringLiteral("excel文件(*.xlsx)"));
}

void RecordTab::onExportClicked()
{
    const QString folder = parentDirPath(AppSettings::getInstance().currentPath());
    const QString proposal = folder + QStringLiteral("/burn_record_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".xlsx");
    const QString path = askExportPath(proposal);
    if (path.isEmpty())
        return;
    const bool exported = exportToExcel(path);
    OrvDialog::alert(this, exported ? QStringLiteral("导出成功") : QStringLiteral("导出失败"), true);
}

bool RecordTab::exportToExcel(const QString& path)
{
    WorkbookWriter writer(path);
    const int columns = m_table->columnCount();
    const auto failed = [&writer]() {
        qCritical().noquote() << "Export burn records failed:" << writer.errorString();
        return false;
    };

    QStringList header;
    for (int column = 0; column < columns; ++column) {
        const QTableWidgetItem* item = m_table->horizontalHeaderItem(column);
        header << (item ? item->text() : QString());
    }
    if (!writer.appendRow(header)) {
        // The layer makes the workbook and its worksheet together, on the
        // first row.
        if (writer.rowCount() == 0)
            qCritical() << "Open sheet failed";
        return failed();
    }

    QStringList cells;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        cells.clear();
        for (int column = 0; column < columns; ++column) {
            const QTableWidgetItem* item = m_table->item(row, column);
            cells << (item ? item->text() : QString());
        }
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
