#pragma once

#include "orvui_export.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Decides whether a downloaded installer is the genuine one before it is
// started. The host supplies it from a source other than the download server
// (a digest it was given, or a check against a public key built into it).
// On refusal it may set *reason to a short text for the operator.
using InstallerVerifier = std::function<bool(const QString& filePath, QString* reason)>;

// A verifier that accepts the file only when its SHA-256 digest equals
// expectedHex (64 hexadecimal digits, either case).
ORVUI_EXPORT InstallerVerifier sha256InstallerVerifier(const QString& expectedHex);
