/*
 * Builds a closure that hashes the given installer with SHA-256 and compares the lowercase hex
 * digest to the expected value, which is normalized once up front; each refusal writes its reason
 * text only when the caller passes a non-null pointer.
 */
#include "update_verifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace orvui {

InstallerVerifier sha256InstallerVerifier(const QString& expectedHex)
{
    const QString expected = expectedHex.trimmed().toLower();
    // Checked once here, so a malformed expected value refuses every file before any file is
    // opened.
    const bool wellFormed = QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(expected).hasMatch();

    return [expected, wellFormed](const QString& filePath, QString* reason) {
        auto refuse = [reason](const QString& why) {
            if (reason)
                *reason = why;
            return false;
        };
        if (!wellFormed)
            return refuse(QStringLiteral("校验值无效"));
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("无法读取安装包"));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file))
            return refuse(QStringLiteral("无法读取安装包"));
        if (QString::fromLatin1(hash.result().toHex()) != expected)
            return refuse(QStringLiteral("安装包摘要不符"));
        return true;
    };
}

} // namespace orvui
