/*
 * Checks a version service for a newer release of the host program and carries the user from that
 * answer to a verified, running installer. checkLastVersion runs a CheckWorker on a thread of its
 * own. The worker's result comes back to the GUI thread, where onCheckFinished stores the
 * installer's name and size and, for a newer version, shows an info dialog. That dialog's download
 * button opens the reusable download dialog and starts downloadLastVersion, whose reply feeds a
 * QSaveFile until onDownloadFinished commits it and enables the install button. setup then starts
 * the installer only if a verifier accepts it. All mutable state lives in OrvVersionToolPrivate,
 * reached through d.
 */
#include "orv_version_tool.h"

#include "check_worker.h"
#include "orv_button.h"
#include "orv_dialog.h"
#include "update_file_name.h"
#include "update_launch.h"
#include "update_verifier.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

using orvui::CheckWorker;
using InstallerVerifier = OrvVersionTool::InstallerVerifier;

namespace {

// The maker's version service; host programs set their own.
const char kDefaultServerUrl[] = "https://update.orvane.example";

// Used by every tool that has no verifier of its own. It is a function-local static, so it is
// built on first use, and it stays empty until setDefaultInstallerVerifier assigns it.
InstallerVerifier& defaultVerifier()
{
    static InstallerVerifier verifier;
    return verifier;
}

const char kBoldLabelStyle[] = "QLabel {font-weight: bold;}";
const char kProgressStyle[] = "QProgressBar {border: none; border-radius: 5px; background: #ddd;}"
                              "QProgressBar::chunk {border-radius: 5px; background: #36c245;}";

// Turns an error code into its enumerator's name for the log, for example HostNotFoundError.
QString networkErrorName(QNetworkReply::NetworkError code)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code));
}

OrvButton* fixedButton(const QString& text, int width)
{
    auto* button = new OrvButton(text);
    button->setFixedWidth(width);
    return button;
}

// A label for text that comes from the version service: shown as it is,
// never interpreted as rich text.
QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Per-tool state behind d. The version fields start at -1 to mean unset: checkLastVersion refuses
// to run while any of them is negative, and downloadLastVersion refuses while appId is.
class OrvVersionToolPrivate
{
public:
    // A running version query: its thread and the worker moved onto it, both kept here until
    // endQuery deletes them.
    struct Query {
        QThread* thread;
        CheckWorker* worker;
    };

    int appId = -1;
    int major = -1;
    int minor = -1;
    int release = -1;
    QString serverUrl = QString::fromLatin1(kDefaultServerUrl);
    QString savePath = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    InstallerVerifier verifier;
    int timeoutMs = OrvVersionTool::kDefaultTimeoutMs;

    // From the last version query that finished.
    QString fileName;
    // Bytes the service announced for the installer, or 0 when unknown. It feeds the size in the
    // info dialog, the progress when there is no reported length, and the completeness check.
    int fileSize = 0;

    // Queries still running; several may overlap when checkLastVersion is called again before an
    // answer arrives.
    QList<Query> queries;

    // The current download. The installer is written to a temporary file
    // beside its target and takes the target's place only once complete.
    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    QSaveFile* file = nullptr;
    qint64 written = 0;
    // Set once the failure alert for the current download has been shown, so an error followed by
    // the finished signal alerts only once.
    bool failureShown = false;

    OrvDialog* downloadDialog = nullptr;
    QLabel* fileNameLabel = nullptr;
    QLabel* percentLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    OrvButton* installButton = nullptr;
    OrvButton* openFolderButton = nullptr;

    // Ends a query's thread and frees it with its worker. The thread's quit
    // also ends a local loop that still waits for the reply.
    void endQuery(QThread* thread)
    {
        // A thread not in the list is ignored, so a second call for the same thread does nothing.
        for (int i = 0; i < queries.size(); ++i) {
            if (queries.at(i).thread != thread)
                continue;
            const Query query = queries.takeAt(i);
            query.thread->quit();
            // Waits for the thread to stop before deleting the worker that lives on it.
            query.thread->wait();
            delete query.worker;
            delete query.thread;
            return;
        }
    }
};

OrvVersionTool::OrvVersionTool(QWidget* parent)
    : QWidget(parent)
    , d(new OrvVersionToolPrivate)
{
}

OrvVersionTool::~OrvVersionTool()
{
    // Results of a query still running have nowhere to go any more.
    while (!d->queries.isEmpty()) {
        // Disconnected first, so a result already queued for this object is never delivered to a
        // tool being destroyed.
        QObject::disconnect(d->queries.constFirst().worker, nullptr, this, nullptr);
        d->endQuery(d->queries.constFirst().thread);
    }
    // Aborts an unfinished download and drops its temporary file.
    discardDownload();
}

int OrvVersionTool::appId() const
{
    return d->appId;
}

void OrvVersionTool::setAppId(int appId)
{
    d->appId = appId;
}

void OrvVersionTool::setCurVersion(int major, int minor, int release)
{
    d->major = major;
    d->minor = minor;
    d->release = release;
}

QString OrvVersionTool::serverUrl() const
{
    return d->serverUrl;
}

void OrvVersionTool::setServerUrl(const QString& url)
{
    d->serverUrl = url;
}

QString OrvVersionTool::savePath() const
{
    return d->savePath;
}

void OrvVersionTool::setSavePath(const QString& path)
{
    d->savePath = path;
    // The path is stored even when creating the folder fails. QDir::mkdir makes only the last
    // level, so a missing parent folder makes it fail.
    if (QFileInfo::exists(path))
        return;
    if (QDir().mkdir(path))
        qDebug() << "Create save path success";
    else
        qCritical() << "Create save path fail";
}

void OrvVersionTool::setInstallerVerifier(InstallerVerifier verifier)
{
    d->verifier = std::move(verifier);
}

void OrvVersionTool::setInstallerSha256(const QString& hexDigest)
{
    // Replaces any verifier set before.
    d->verifier = sha256InstallerVerifier(hexDigest);
}

InstallerVerifier OrvVersionTool::sha256InstallerVerifier(const QString& hexDigest)
{
    return orvui::sha256InstallerVerifier(hexDigest);
}

void OrvVersionTool::setDefaultInstallerVerifier(InstallerVerifier verifier)
{
    defaultVerifier() = std::move(verifier);
}

int OrvVersionTool::requestTimeout() const
{
    return d->timeoutMs;
}

void OrvVersionTool::setRequestTimeout(int msec)
{
    d->timeoutMs = msec;
}

int OrvVersionTool::compareVersion(int major1, int minor1, int release1, int major2, int minor2, int release2)
{
    // The difference is taken in 64 bits and bounded, so that extreme
    // numbers from the service cannot overflow into the wrong sign.
    const auto difference = [](int a, int b) {
        // Example: major1 = 2147483647 and major2 = -1 give 2147483648, which an int cannot hold;
        // it is bounded to 2147483647 and stays positive. Otherwise the first differing part
        // decides: 1.2.3 against 1.4.0 gives 2 - 4 = -2.
        return int(qBound<qint64>(std::numeric_limits<int>::min(), qint64(a) - qint64(b),
                                  std::numeric_limits<int>::max()));
    };
    if (major1 != major2)
        return difference(major1, major2);
    if (minor1 != minor2)
        return difference(minor1, minor2);
    return difference(release1, release2);
}

void OrvVersionTool::checkLastVersion()
{
    if (d->appId < 0) {
        qWarning() << "AppID required!";
        return;
    }
    if (d->major < 0 || d->minor < 0 || d->release < 0) {
        qWarning() << "Current version info required!";
        return;
    }
    // Cleared so that, while this query runs, a download cannot use the installer name from an
    // earlier answer.
    d->fileName.clear();
    d->fileSize = 0;
    OrvDialog::loading(this, QStringLiteral("正在检查，请稍后..."), true);

    auto* worker = new CheckWorker(d->appId, d->serverUrl, d->timeoutMs);
    auto* thread = new QThread;
    // The worker's request runs on the new thread once that thread starts. Its signals reach the
    // lambdas below in this object's thread, where endQuery may then wait on the worker's thread.
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &CheckWorker::requestLastVersion);
    connect(worker, &CheckWorker::checkFailed, this, [this, thread](const QString& msg) {
        onCheckFailed(msg);
        d->endQuery(thread);
    });
    connect(worker, &CheckWorker::checkFinished, this,
            [this, thread](int major, int minor, int release, int fileSize, const QString& fileName,
                           const QString& remark) {
                onCheckFinished(major, minor, release, fileSize, fileName, remark);
                d->endQuery(thread);
            });
    d->queries.append({thread, worker});
    // The query is listed before the thread starts, so any result can find it in endQuery.
    thread->start(QThread::InheritPriority);
}

void OrvVersionTool::onCheckFailed(const QString& msg)
{
    OrvDialog::closeLoading();
    OrvDialog::alert(this, msg, false);
}

void OrvVersionTool::onCheckFinished(int major, int minor, int release, int fileSize, const QString& fileName,
                                     const QString& remark)
{
    OrvDialog::closeLoading();
    // Remembered for downloadLastVersion, which writes the installer under this name in the save
    // folder.
    d->fileName = orvui::reducedInstallerName(fileName);
    d->fileSize = fileSize;
    // An answer equal to or older than the current version counts as up to date.
    if (compareVersion(d->major, d->minor, d->release, major, minor, release) < 0)
        showInfoDialog(major, minor, release, fileSize, remark);
    else
        OrvDialog::alert(this, QStringLiteral("已是最新版本"), false);
}

void OrvVersionTool::showInfoDialog(int major, int minor, int release, int fileSize, const QString& remark)
{
    auto* dialog = new OrvDialog(this, true);
    dialog->setObjectName(QStringLiteral("version_info_dialog"));
    // Each info dialog frees itself on close, so repeated checks do not pile up dialogs.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTitle(QStringLiteral("发现新版本"));
    dialog->setMinimumWidth(300);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(5);
    auto* versionLabel = new QLabel(QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(release));
    // Whole mebibytes by integer division: 3,500,000 bytes shows as 3 MB, and anything under
    // 1,048,576 bytes shows as 0 MB.
    auto* sizeLabel = new QLabel(QString::number(fileSize / 1048576) + QStringLiteral(" MB"));
    versionLabel->setStyleSheet(QLatin1String(kBoldLabelStyle));
    sizeLabel->setStyleSheet(QLatin1String(kBoldLabelStyle));
    form->addRow(QStringLiteral("版本号："), versionLabel);
    form->addRow(QStringLiteral("大小："), sizeLabel);

    auto* notes = new QWidget;
    notes->setObjectName(QStringLiteral("release_notes"));
    notes->setStyleSheet(QLatin1String(kBoldLabelStyle));
    auto* notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(20, 0, 0, 0);
    notesLayout->setSpacing(5);
    // One plain-text label for each non-blank line of the release notes.
    const QStringList lines = remark.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.trimmed().isEmpty())
            notesLayout->addWidget(plainLabel(line));
    }

    OrvButton* download = fixedButton(QStringLiteral("下载"), 80);
    OrvButton* cancel = fixedButton(QStringLiteral("取消"), 80);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(20);
    buttons->addStretch();
    buttons->addWidget(download);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("版本说明：")));
    layout->addWidget(notes);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    dialog->setContentLayout(layout);

    connect(cancel, &QPushButton::clicked, dialog, &QWidget::close);
    // Closes this dialog, then shows the download dialog reset to 0% before the download starts.
    connect(download, &QPushButton::clicked, dialog, [this, dialog] {
        dialog->close();
        showDownloadDialog();
        downloadLastVersion();
    });
    dialog->show();
}

void OrvVersionTool::ensureDownloadDialog()
{
    // Built once and kept. Later calls reuse the same dialog and labels, which the download
    // handlers reach through d.
    if (d->downloadDialog)
        return;
    auto* dialog = new OrvDialog(this, true);
    dialog->setObjectName(QStringLiteral("download_dialog"));
    dialog->setTitle(QStringLiteral("下载新版本"));

    d->fileNameLabel = plainLabel(QString());
    d->fileNameLabel->setObjectName(QStringLiteral("download_file_name"));
    d->percentLabel = new QLabel;
    d->percentLabel->setObjectName(QStringLiteral("download_percent"));
    // Wide enough for "100%" plus 5 px, so the row does not shift as the number grows.
    d->percentLabel->setFixedWidth(d->percentLabel->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 5);
    d->percentLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    d->percentLabel->setStyleSheet(QStringLiteral("color: #ff5722;"));
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(0);
    nameRow->addWidget(d->fileNameLabel, 1);
    nameRow->addWidget(d->percentLabel);

    d->progressBar = new QProgressBar;
    d->progressBar->setTextVisible(false);
    d->progressBar->setRange(0, 100);
    d->progressBar->setOrientation(Qt::Horizontal);
    d->progressBar->setStyleSheet(QLatin1String(kProgressStyle));

    d->installButton = fixedButton(QStringLiteral("安装"), 80);
    d->openFolderButton = fixedButton(QStringLiteral("打开目录"), 80);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addWidget(d->installButton);
    buttons->addWidget(d->openFolderButton);
    connect(d->installButton, &QPushButton::clicked, this, &OrvVersionTool::setup);
    connect(d->openFolderButton, &QPushButton::clicked, this, &OrvVersionTool::openSavePath);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addLayout(nameRow);
    layout->addWidget(d->progressBar);
    layout->addLayout(buttons);
    dialog->setContentLayout(layout);
    d->downloadDialog = dialog;
}

void OrvVersionTool::showDownloadDialog()
{
    ensureDownloadDialog();
    // A name wider than 250 px is cut with an ellipsis; the tool tip keeps the whole name.
    d->fileNameLabel->setText(d->fileNameLabel->fontMetrics().elidedText(d->fileName, Qt::ElideRight, 250));
    d->fileNameLabel->setToolTip(d->fileName);
    d->percentLabel->setText(QStringLiteral("0%"));
    d->progressBar->setValue(0);
    // Both buttons stay disabled until onDownloadFinished enables them for a complete download.
    d->installButton->setEnabled(false);
    d->openFolderButton->setEnabled(false);
    d->downloadDialog->resize(d->downloadDialog->sizeHint());
    d->downloadDialog->setFixedWidth(350);
    d->downloadDialog->show();
}

void OrvVersionTool::downloadLastVersion()
{
    if (d->appId < 0) {
        qWarning() << "AppID required!";
        return;
    }
    const QUrl url(d->serverUrl + QStringLiteral("/api/download_last_version?app_id=") + QString::number(d->appId),
                   QUrl::TolerantMode);
    qDebug().noquote() << "Http request:" << url.toString();

    // One download at a time: a new one replaces the one still running.
    discardDownload();
    ensureDownloadDialog();

    // An empty name means no finished query has supplied one, and nothing is downloaded then.
    // Constructing the QSaveFile opens nothing until open is called.
    auto file = std::make_unique<QSaveFile>(d->savePath + QLatin1Char('/') + d->fileName);
    if (d->fileName.isEmpty() || !file->open(QIODevice::WriteOnly)) {
        qWarning() << "Failed to open local file";
        return;
    }

    QNetworkRequest request(url);
    // Redirects are not followed. A 3xx answer therefore ends with a non-2xx status, which
    // finishDownloadFile refuses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt aborts the transfer once no data has moved for this long.
    request.setTransferTimeout(d->timeoutMs);
    // A new manager for each download, released with its reply in onDownloadFinished or
    // discardDownload.
    d->manager = new QNetworkAccessManager(this);
    d->file = file.release();
    d->written = 0;
    // Reset for each download, so each download can show its own failure alert once.
    d->failureShown = false;
    d->reply = d->manager->get(request);
    connect(d->reply, &QNetworkReply::finished, this, &OrvVersionTool::onDownloadFinished);
    connect(d->reply, &QNetworkReply::readyRead, this, &OrvVersionTool::onDownloadReadyRead);
    connect(d->reply, &QNetworkReply::downloadProgress, this, &OrvVersionTool::onDownloadProgress);
    connect(d->reply, &QNetworkReply::errorOccurred, this, &OrvVersionTool::onDownloadError);
}

void OrvVersionTool::onDownloadReadyRead()
{
    if (!d->reply || !d->reply->isReadable())
        return;
    const QByteArray data = d->reply->readAll();
    // A failed write is remembered by the file and refused at commit.
    if (d->file && d->file->write(data) == data.size())
        d->written += data.size();
}

void OrvVersionTool::onDownloadProgress(qint64 received, qint64 total)
{
    // Without a reported length the version's file size stands in.
    if (total <= 0)
        total = d->fileSize;
    if (total <= 0 || !d->percentLabel)
        return;
    // Example: 5,242,880 of 10,485,760 bytes gives 50. Bounding keeps the value at 100 when the
    // fallback fileSize is smaller than what actually arrives.
    const int percent = qBound(0, int(double(received) / double(total) * 100), 100);
    d->percentLabel->setText(QString::number(percent) + QLatin1Char('%'));
    d->progressBar->setValue(percent);
}

void OrvVersionTool::onDownloadError(QNetworkReply::NetworkError code)
{
    if (code == QNetworkReply::NoError)
        return;
    // Dropping the unfinished file removes the partial download; a file
    // already at the target stays as it was.
    delete d->file;
    // With the file gone, onDownloadFinished finds no file and reports a failure, which
    // showDownloadFailure then skips as already shown.
    d->file = nullptr;
    qCritical().noquote() << "Http request error:" << networkErrorName(code);
    showDownloadFailure();
}

void OrvVersionTool::onDownloadFinished()
{
    QNetworkReply* reply = d->reply;
    if (!reply)
        return;
    // Drains the bytes that arrived after the last readyRead, so the length check sees all of
    // them.
    onDownloadReadyRead();
    // This short-circuits: after a network error, or once onDownloadError has dropped the file,
    // finishDownloadFile is never called.
    const bool complete = reply->error() == QNetworkReply::NoError && d->file && finishDownloadFile();
    if (!complete)
        showDownloadFailure();
    if (d->installButton) {
        d->installButton->setEnabled(complete);
        d->openFolderButton->setEnabled(complete);
    }
    // After a commit this deletes only the object; otherwise it also drops the temporary file.
    delete d->file;
    d->file = nullptr;
    // Uses deleteLater because this runs inside the reply's finished signal.
    reply->deleteLater();
    d->manager->deleteLater();
    d->reply = nullptr;
    d->manager = nullptr;
}

// Puts the downloaded installer in place when it came whole: an HTTP success,
// as many bytes as announced, written without error.
bool OrvVersionTool::finishDownloadFile()
{
    const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        qCritical() << "Download refused, HTTP status:" << status;
        return false;
    }
    // The announced length counts the bytes on the wire; it says nothing
    // about a body the client decompressed.
    qint64 expected = d->fileSize > 0 ? d->fileSize : -1;
    // Example: with no Content-Length and a fileSize of 0, expected stays -1 and the byte count is
    // not checked. A Content-Length of 1000 with no Content-Encoding requires exactly 1000 bytes
    // written.
    const QVariant length = d->reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && !d->reply->hasRawHeader("Content-Encoding"))
        expected = length.toLongLong();
    if (expected >= 0 && d->written != expected) {
        qCritical() << "Download incomplete, received" << d->written << "of" << expected << "bytes";
        return false;
    }
    // Commit puts the temporary file in the target's place, and fails if any earlier write failed.
    if (!d->file->commit()) {
        qCritical().noquote() << "Save download failed:" << d->file->errorString();
        return false;
    }
    return true;
}

void OrvVersionTool::showDownloadFailure()
{
    if (d->failureShown)
        return;
    d->failureShown = true;
    OrvDialog::alert(this, QStringLiteral("下载失败，请检查网络或下载目录权限"), false);
}

void OrvVersionTool::discardDownload()
{
    if (d->reply) {
        // Disconnected before the abort, so the abort's error and finished signals neither alert
        // nor touch the state reset below.
        disconnect(d->reply, nullptr, this, nullptr);
        d->reply->abort();
        d->reply->deleteLater();
        d->manager->deleteLater();
    }
    delete d->file;
    d->file = nullptr;
    d->reply = nullptr;
    d->manager = nullptr;
}

void OrvVersionTool::setup()
{
    const QString path = QFileInfo(d->savePath + QLatin1Char('/') + d->fileName).absoluteFilePath();

    // Only an installer that the host's own check accepts is ever started.
    const InstallerVerifier verifier = d->verifier ? d->verifier : defaultVerifier();
    // The tool's own verifier takes precedence over the shared default; with neither, nothing is
    // started.
    if (!verifier) {
        qWarning() << "Installer not started: no verification configured";
        OrvDialog::alert(this, QStringLiteral("未配置安装包校验，未启动安装"), false);
        return;
    }
    QString reason;
    // The verifier sees the absolute path of the file under the current name. An empty name is
    // refused before the verifier is asked.
    if (d->fileName.isEmpty() || !verifier(path, &reason)) {
        qWarning().noquote() << "Installer verification failed:" << path << reason;
        OrvDialog::alert(this, QStringLiteral("安装包校验失败，未启动安装") + (reason.isEmpty() ? QString() : QStringLiteral("：") + reason),
                         false);
        return;
    }
#ifndef Q_OS_WIN
    // A download arrives without the permission to run it.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
#endif
    // The windows close only once the installer runs, so a failed start
    // leaves the program as it was.
    if (!orvui::startInstaller(path)) {
        qCritical().noquote() << "Start installer failed:" << path;
        OrvDialog::alert(this, QStringLiteral("安装程序启动失败"), false);
        return;
    }
    // Reached only after the installer has started.
    QApplication::closeAllWindows();
}

void OrvVersionTool::openSavePath()
{
    orvui::showDownloadedFile(d->savePath, d->fileName);
    // The download dialog is only closed, not freed, so ensureDownloadDialog can reuse it.
    if (d->downloadDialog)
        d->downloadDialog->close();
}
