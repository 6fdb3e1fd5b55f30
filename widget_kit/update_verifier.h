#pragma once

#include <QString>

#include <functional>

namespace orvui {

// Decides whether a downloaded installer is the genuine one; on refusal it
// may set *reason to a short text for the operator (see OrvVersionTool).
using InstallerVerifier = std::function<bool(const QString& filePath, QString* reason)>;

// A verifier that accepts the file only when its SHA-256 digest equals
// expectedHex (64 hexadecimal digits, either case).
InstallerVerifier sha256InstallerVerifier(const QString& expectedHex);

} // namespace orvui
