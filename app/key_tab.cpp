#include "key_tab.h"

#include "app_settings.h"
#include "burn_coordinator.h"
#include "burn_record_store.h"
#include "database_connections.h"
#include "database_error.h"
#include "database_wait.h"
#include "font_awesome.h"
#include "key_database.h"
#include "orv_button.h"
#include "orv_check_box.h"
#include "orv_combo_box.h"
#include "orv_dialog.h"
#include "orv_elided_label.h"
#include "orv_linker_usb.h"
#include "record_file_worker.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_reminders.h"
#include "shown_text.h"
#include "used_value_lookup.h"
#include "text_data_source.h"
#include "workbook_data_source.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const int fixedRowCount = 3; // source type, file path, usable count
// An ID name longer than this is cut in the form, which leaves the values,
// the folder button and the source box their room.
const int idNameMaxWidth = 160;

} // namespace

KeyTab::KeyTab(QWidget* parent)
    : QWidget(parent)
{
    recordStore = new BurnRecordStore;
    reminders = std::make_shared<SetAsideReminders>();
    recordMover = new RecordMover(recordStore->databasePath(), this);
    recordMover->setReminders(reminders);
    connect(recordMover, &RecordMover::finished, this, &KeyTab::onMoveFinished);
    // Every page opens the read-only connections again before it writes:
    // this page's store among them, never while its move runs.
    DatabaseConnections::registerBurnStore(recordStore, [mover = recordMover] { return mover->isRunning(); });
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &KeyTab::retryPausedWork);
    // Leftovers of rewrites that were cut off, and record files without a
    // line, would only make every start and every burn look for records.
    // The files beside the database are read and rewritten on a thread of
    // their own, whatever they hold; the window never waits for them.
    fileWorker = new RecordFileWorker(this);
    listWorker = new RecordFileWorker(this);
    const QString folder = recordStore->folder();
    const std::atomic_bool* stop = fileWorker->stopFlag();
    fileWorker->post([folder, stop] {
        QString tidyError;
        if (!RecoveryFile::tidyFolder(folder, &tidyError, RecoveryFile::defaultLockWaitMs, stop))
            qWarning().noquote() << "Can not tidy the burn-record files:" << ShownText::cut(tidyError, ShownText::logItemChars);
    }, nullptr, nullptr, RecordFileWorker::WhenStopped::Skip);
    // Read before any burn of this run adds to it; shown once the window
    // (and with it the log file) is there.
    readSetAsideListAtStart();
    readRecordFiles(); // so that the first look-ups find them read
    if (!recordStore->isUsable()) {
        pause.set(BurnPause::Reason::DatabaseUnusable, QString(),
                  {recordStore->unusableError().errorClass() == DatabaseError::Busy
                       ? QStringLiteral("数据库被占用，请关闭占用程序后重启")
                       : QStringLiteral("数据库无法使用，请修复后重启程序"),
                   QStringLiteral("tip_burn_fail")});
        QTimer::singleShot(0, this, &KeyTab::reportUnusableDatabase);
    } else if (QFileInfo::exists(recordStore->recoveryFilePath())
               || QFileInfo::exists(recordStore->writeAheadFilePath())) {
        // The records go in before any burn, once the list was read (so
        // that a chip the move lists is named once).
        pause.set(BurnPause::Reason::MoveRunning);
    }
    coordinator = new BurnCoordinator(this);
    connect(coordinator, &BurnCoordinator::deviceCheckDue, this, &KeyTab::checkDevice);
    // What pauses burning shows once the burn's outcome was delivered.
    connect(coordinator, &BurnCoordinator::burnEnded, this, &KeyTab::updateBurnState);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(5);
    layout->addWidget(createBurnArea());
    layout->addWidget(createOptionHelp());
    setLayout(layout);
    updateBurnState();

    linker = new OrvLinkerUSB;
}

KeyTab::~KeyTab()
{
    pause.set(BurnPause::Reason::Closing);
    // The burn thread uses the link until its run returns.
    coordinator->waitForBurnEnd();
    // The outcome of a burn that ended as the window closed is still in the
    // event queue: deliver it now, so that its records are stored.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // A read under way gives up; the removals posted so far still run.
    fileWorker->stop();
    listWorker->stop();
    // Open alerts go with the page's children; their goodbye must not
    // reach a page that is gone.
    for (OrvDialog* box : findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly))
        box->disconnect(this);
    DatabaseConnections::unregisterBurnStore(recordStore);
    delete recordStore;
    delete linker;
}

QString KeyTab::askDataFilePath(const QString& title, const QString& startPath, const QString& filter)
{
    return QFileDialog::getOpenFileName(this, title, startPath, filter);
}

QWidget* KeyTab::createBurnArea()
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(createSourceArea(), 1);
    layout->addWidget(createOptionArea());
    layout->addWidget(createBurnRow());
    auto* area = new QWidget;
    area->setLayout(layout);
    return area;
}

QWidget* KeyTab::createSourceArea()
{
    sourceTypeBox = new OrvComboBox;
    sourceTypeBox->addItem(QStringLiteral("TXT文件"), 1);
    sourceTypeBox->addItem(QStringLiteral("Excel文件"), sourceTypeExcel);
    connect(sourceTypeBox, &OrvComboBox::indexChanged, this, &KeyTab::onSourceTypeChanged);

    countLabel = new QLabel(QStringLiteral("0"));
    countLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    countLabel->setProperty("class", QStringLiteral("usable_count"));

    formLayout = new QFormLayout;
    formLayout->setContentsMargins(0, 0, 5, 0);
    formLayout->setSpacing(10);
    formLayout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    formLayout->addRow(QStringLiteral("数据源"), sourceTypeBox);
    formLayout->addRow(QStringLiteral("文件路径"), createPathRow());
    formLayout->addRow(QStringLiteral("可用数"), countLabel);

    refreshKeySettings();

    auto* form = new QWidget;
    form->setLayout(formLayout);
    auto* scrollArea = new QScrollArea;
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(form);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scrollArea);
    auto* area = new QWidget;
    area->setLayout(layout);
    return area;
}

QWidget* KeyTab::createPathRow()
{
    // The whole path, cut at the right where it does not fit.
    pathLabel = new OrvElidedLabel;
    pathLabel->setProperty("class", QStringLiteral("uneditable_txt"));
    openButton = new OrvButton;
    FontAwesome::setButtonIcon(openButton, FontAwesome::IconFolderOpen);
    connect(openButton, &OrvButton::clicked, this, &KeyTab::onOpenFileClicked);

    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(pathLabel, 1);
    layout->addWidget(openButton);
    auto* row = new QWidget;
    row->setLayout(layout);
    return row;
}

QWidget* KeyTab::createOptionArea()
{
    erasureBox = new OrvCheckBox(QStringLiteral("烧写前擦除"));
    autoBurnBox = new OrvCheckBox(QStringLiteral("自动烧写"));
    lockBox = new OrvCheckBox(QStringLiteral("lock标志"));

    AppSettings& settings = AppSettings::getInstance();
    erasureBox->setChecked(settings.erasure());
    autoBurnBox->setChecked(settings.autoBurn());
    lockBox->setChecked(settings.lockFlag());
    connect(erasureBox, &OrvCheckBox::clicked, this, [this] { AppSettings::getInstance().setErasure(erasureBox->isChecked()); });
    connect(autoBurnBox, &OrvCheckBox::clicked, this, [this] { AppSettings::getInstance().setAutoBurn(autoBurnBox->isChecked()); });
    connect(lockBox, &OrvCheckBox::clicked, this, [this] { AppSettings::getInstance().setLockFlag(lockBox->isChecked()); });

    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(30);
    layout->addStretch();
    layout->addWidget(erasureBox);
    layout->addWidget(autoBurnBox);
    layout->addWidget(lockBox);
    auto* area = new QWidget;
    area->setLayout(layout);
    return area;
}

QWidget* KeyTab::createOptionHelp()
{
    auto* help = new QLabel(QStringLiteral("<ul>"
                                           "<li>烧写前擦除：烧写前先擦除设备中所有已存ID</li>"
                                           "<li>自动烧写：检测到设备自动开始烧写</li>"
                                           "<li>lock标志：设置该标志后，设备将无法自动进入ID烧录模式</li>"
                                           "</ul>"));
    help->setTextFormat(Qt::RichText);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 15, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(help);
    auto* box = new QGroupBox(QStringLiteral("选项说明"));
    box->setLayout(layout);
    return box;
}

void KeyTab::refreshKeySettings()
{
    while (formLayout->rowCount() > fixedRowCount)
        formLayout->removeRow(formLayout->rowCount() - 1);
    // A load under way read the settings before: its rows would be wrong.
    cancelLoad();
    pendingRows.clear();
    valueLabels.clear();
    clearPathLabel();
    countLabel->setText(QStringLiteral("0"));

    const QList<key_setting> settings = KeyDatabase::getInstance().queryKeySettings(true);
    for (const key_setting& setting : settings) {
        // What burns is the label's whole text, shown as it stands (markup
        // too); where it does not fit, its middle is left out in painting.
        auto* valueLabel = new OrvElidedLabel;
        valueLabel->setElideMode(Qt::ElideMiddle);
        valueLabel->setProperty("class", QStringLiteral("uneditable_txt"));
        valueLabels.append(valueLabel);
        auto* nameLabel = new OrvElidedLabel(setting.key_name);
        nameLabel->setMaximumWidth(idNameMaxWidth);
        formLayout->addRow(nameLabel, valueLabel);
    }
    if (burnButton) // not yet built during construction
        updateBurnState();
}

void KeyTab::clearPathLabel()
{
    pathLabel->clear();
    pathLabel->setToolTip(QString());
}

void KeyTab::onSourceTypeChanged(int oldIndex, int curIndex)
{
    Q_UNUSED(oldIndex)
    Q_UNUSED(curIndex)
    clearPathLabel();
    pendingRows.clear();
    updateDataView();
    updateBurnState();
}

// The values of the running burn count as used from the moment it took its
// row until its records are committed or kept in a file, or dropped because
// the chip saved nothing (the store's burn is open that long): until then
// they need not be on disk.
QList<key_setting> KeyTab::valuesInUse() const
{
    return recordStore->isBurnOpen() ? burningKeys : QList<key_setting>();
}

// The columns of a data source: without them every row would look
// malformed and the pending rows would be emptied without a word.
bool KeyTab::readUsedSettings(QList<key_setting>* settings)
{
    QString error;
    if (recordStore->readUsedSettings(settings, &error))
        return true;
    qCritical().noquote() << "Can not read the ID settings:" << error;
    return false;
}

void KeyTab::updateDataView()
{
    if (pendingRows.isEmpty()) {
        for (QLabel* label : qAsConst(valueLabels))
            label->clear();
        countLabel->setText(QStringLiteral("0"));
        return;
    }
    const QStringList& first = pendingRows.first();
    for (int i = 0; i < valueLabels.size(); ++i)
        valueLabels.at(i)->setText(first.value(i));
    countLabel->setText(QString::number(pendingRows.size()));
}
