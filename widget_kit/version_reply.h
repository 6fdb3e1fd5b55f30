#pragma once

#include <QByteArray>
#include <QString>

namespace orvui {

// The version service's answer to a version query, read from the JSON body
// of a successful HTTP reply.
struct VersionReply
{
    int code = 0;            // 200 when the service answered the query
    bool hasVersion = false; // "data" is an object with whole-number major, minor and release
    int major = 0;
    int minor = 0;
    int release = 0;
    int fileSize = 0;
    QString fileName;
    QString remark;
};

// Reads the body as UTF-8 up to its first NUL byte. Whatever is missing, has
// another JSON type, or is not a whole number within 32 bits reads as 0 or as
// the empty text; a body that is not a JSON object reads as code 0.
VersionReply parseVersionReply(const QByteArray& body);

// The body as text, up to its first NUL byte.
QString versionReplyText(const QByteArray& body);

} // namespace orvui
