#pragma once

#include "orvui_export.h"

#include <QNetworkReply>
#include <QWidget>

#include <functional>
#include <memory>

class OrvVersionToolPrivate;

// Update checker for host programs: asks the version service for the latest
// version, shows it, downloads the installer into the save folder and, once
// the installer has passed the host's verification, starts it and closes the
// host's windows. Never shown itself; it is the parent of its dialogs.
class ORVUI_EXPORT OrvVersionTool : public QWidget
{
    Q_OBJECT
public:
    // Decides whether a downloaded installer is the genuine one before it is
    // started. The host supplies it from a source other than the download
    // server (a digest it was given, or a check against a public key built
    // into it). On refusal it may set *reason to a short text for the
    // operator.
    using InstallerVerifier = std::function<bool(const QString& filePath, QString* reason)>;

    // Time limit of the version query, and of a download that stops moving.
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit OrvVersionTool(QWidget* parent = nullptr);
    ~OrvVersionTool() override;

    int appId() const;
    void setAppId(int appId);
    void setCurVersion(int major, int minor, int release);
    QString serverUrl() const;
    void setServerUrl(const QString& url);
    QString savePath() const;
    void setSavePath(const QString& path);

    // Without a verifier no downloaded installer is ever started.
    void setInstallerVerifier(InstallerVerifier verifier);
    // Shorthand: accept only the installer with this SHA-256 digest (hex).
    void setInstallerSha256(const QString& hexDigest);
    // The verifier of every checker that has none of its own, such as the
    // about box's: a host sets its check here once (GUI thread).
    static void setDefaultInstallerVerifier(InstallerVerifier verifier);
    // A verifier that accepts the file only when its SHA-256 digest equals
    // hexDigest (64 hexadecimal digits, either case).
    static InstallerVerifier sha256InstallerVerifier(const QString& hexDigest);
    int requestTimeout() const;
    void setRequestTimeout(int msec);

    void checkLastVersion();
    static int compareVersion(int major1, int minor1, int release1, int major2, int minor2, int release2);
    void showInfoDialog(int major, int minor, int release, int fileSize, const QString& remark);
    void showDownloadDialog();
    void downloadLastVersion();
    void setup();
    void openSavePath();

    void onDownloadFinished();
    void onDownloadReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);
    void onDownloadError(QNetworkReply::NetworkError code);

private:
    void onCheckFailed(const QString& msg);
    void onCheckFinished(int major, int minor, int release, int fileSize, const QString& fileName,
                         const QString& remark);
    void ensureDownloadDialog();
    void discardDownload();
    bool finishDownloadFile();
    void showDownloadFailure();

    const std::unique_ptr<OrvVersionToolPrivate> d;
};
