#pragma once

#include <QByteArray>

// When a damaged line of a burn-record file mentions a value: the value is
// not empty, holds no line end, and its bytes, or (when it holds a quote)
// its quoted form with each quote doubled, stand anywhere in the line. The
// searches of many values at once (ValueFingerprints, ValueMentions) and
// RecordFileIndex::mentions() take the forms they look for from here.
namespace MentionRule {

// Non-empty and without a line end: no damaged line could hold it otherwise.
bool searchable(const QByteArray &value);

// The value with each quote doubled, as it stands inside a quoted field;
// empty when it holds no quote (its bytes are then its only form).
QByteArray quotedForm(const QByteArray &value);

} // namespace MentionRule
