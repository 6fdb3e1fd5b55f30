#include "mention_rule.h"

#include <cstring>

namespace MentionRule {

namespace {

bool holds(const QByteArray &value, char byte)
{
    return std::memchr(value.constData(), byte, size_t(value.size())) != nullptr;
}

} // namespace

bool searchable(const QByteArray &value)
{
    // The line ends of RecoveryFile::isLineEnd(), looked for by memchr: a
    // load takes a million values through here.
    return !value.isEmpty() && !holds(value, '\n') && !holds(value, '\r');
}

QByteArray quotedForm(const QByteArray &value)
{
    return holds(value, '"') ? QByteArray(value).replace("\"", "\"\"") : QByteArray();
}

} // namespace MentionRule
