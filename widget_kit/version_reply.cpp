/*
 * Parses the version service's JSON reply by cutting the body at its first NUL, decoding it as
 * UTF-8 and reading fields through helpers that fall back to 0 or empty text. Only code 200 goes
 * on to read the version and file fields under "data".
 */
#include "version_reply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// A JSON number that is a whole number within the 32-bit signed range, or
// nothing.
bool readInt32(const QJsonValue& value, int* out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // A value like 3.5 fails the trunc test and 3e9 exceeds the int maximum, so both read as
    // absent.
    if (std::trunc(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return false;
    *out = int(number);
    return true;
}

int intMember(const QJsonObject& object, const char* key, bool* present = nullptr)
{
    int value = 0;
    const bool ok = readInt32(object.value(QLatin1String(key)), &value);
    if (present)
        *present = ok;
    return ok ? value : 0;
}

QString textMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

namespace orvui {

QString versionReplyText(const QByteArray& body)
{
    const int nul = body.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? body : body.left(nul));
}

VersionReply parseVersionReply(const QByteArray& body)
{
    VersionReply reply;
    // Invalid JSON or a non-object root gives an empty object, so code reads as 0.
    const QJsonObject root = QJsonDocument::fromJson(versionReplyText(body).toUtf8()).object();
    reply.code = intMember(root, "code");
    if (reply.code != 200)
        return reply;

    const QJsonObject data = root.value(QLatin1String("data")).toObject();
    bool hasMajor = false, hasMinor = false, hasRelease = false;
    reply.major = intMember(data, "major", &hasMajor);
    reply.minor = intMember(data, "minor", &hasMinor);
    reply.release = intMember(data, "release", &hasRelease);
    // A reply with major and minor but no release leaves hasVersion false, though both fields stay
    // set.
    reply.hasVersion = hasMajor && hasMinor && hasRelease;
    reply.fileSize = intMember(data, "file_size");
    reply.fileName = textMember(data, "file_name");
    reply.remark = textMember(data, "remark");
    return reply;
}

} // namespace orvui
