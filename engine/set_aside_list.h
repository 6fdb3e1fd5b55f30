#pragma once

#include "recovery_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

// The chips that may hold values without the operator having been told to
// set them aside: those of a burn cut off after its records were written
// ahead, and those of a burn that failed after a save reached the chip. A
// chip goes on the list (synced with its folder) before the commit that
// records its values, and leaves it only once the operator acknowledged the
// alert that names it; every start shows the chips still on it. So an alert
// lost with the program (a kill, a power cut, the window closed) is shown
// again.
//
// One chip ID per line in "chips_to_set_aside.txt" beside the database,
// written and read under the same file locks as the record files. The list
// takes whatever an editor, a power cut or another program left in it: a
// last line without its end is ended before chips are added, a list in
// UTF-16 (by its byte-order mark) is read and, once changed, written again
// in UTF-8, and a line that is no chip ID is shown to the operator instead
// of being dropped.
namespace RecoveryFile {
class LockedFile;
}

namespace SetAsideList {

constexpr const char *fileName = "chips_to_set_aside.txt";

// A line longer than this (white space around it aside) is no chip ID.
constexpr int maxChipBytes = 64;

QString pathIn(const QString &folder);

// What tells a line of the list from others without holding it: a hash of
// the chip ID for a chip line (white space and a leading U+FEFF aside: the
// chip is named, logged and matched without them), of the line's bytes for
// any other. The lowest bit tells a chip line.
using LineKey = quint64;
LineKey keyOf(const QByteArray &line);

// The lines an alert covers, for remove(). The start's alert covers every
// line of the list as it was read: its first prefixBytes bytes (whose
// SHA-1 is prefixHash), prefixLines lines. While the list still begins with
// those bytes, they go, and no line that begins after them; otherwise (an
// editor or another program rewrote the list) the lines of the same keys
// go, as many of each as were covered: by their text, so a later line of
// the same chip may go too. An add's alert covers the lines that add
// wrote, by their keys.
struct Coverage {
    qint64 prefixBytes = 0;
    QByteArray prefixHash;
    qint64 prefixLines = 0;
    // How the text of those bytes ended: a last line without its end goes
    // with what was added to it, a CR with the LF that follows it.
    bool prefixEnded = true;
    bool prefixEndsInCr = false;
    // Sorted, a key as often as its lines were covered; shared, never copied.
    std::shared_ptr<const std::vector<LineKey>> keys;
    // False when the keys were cut short (a list of very many short lines):
    // the lines beyond them stay when the list no longer begins as read.
    bool complete = true;

    bool isEmpty() const { return prefixLines == 0 && (!keys || keys->empty()); }
};

// The lines of an add of these chips (as add() writes them).
Coverage coverageOf(const QStringList &chips);
// Whether the coverage holds a line naming the chip; O(log n).
bool covers(const Coverage &coverage, const QString &chip);
bool covers(const Coverage &coverage, LineKey key);

// A line that is neither a chip ID (printable UTF-8 of at most maxChipBytes)
// nor blank (white space and NUL bytes only).
struct UnrecognisedLine {
    qint64 number = 0; // 1-based
    QString shown;     // cut to ShownText::alertItemChars
};

// What an alert names of the list, and what it covers.
struct Contents {
    // An alert names this many chips and unrecognised lines, and counts them all.
    static constexpr int namedChips = 20;
    static constexpr int listedUnrecognisedLines = 20;
    // The log names this many chips and the count: what the log view lays
    // out stays bounded, whatever the list's size.
    static constexpr int loggedChipCount = 1000;

    QStringList chips;      // the first namedChips chips, each once, in the order they were added
    QStringList loggedChips; // the first loggedChipCount chips, each once, in that order
    qint64 chipCount = 0;   // distinct chips
    QList<UnrecognisedLine> unrecognised; // the first listedUnrecognisedLines
    qint64 unrecognisedCount = 0;
    Coverage coverage;

    bool isEmpty() const { return chipCount == 0 && unrecognisedCount == 0; }
};

// Each of add(), read() and remove() waits for the list's lock within its
// bound; once *stop is set, one that does not get it at once gives up
// (false, FileProblem::None, "stopped"), leaving the list as it stood.

// Adds the chips (texts without line breaks or NUL) at the end of the list;
// false, with the reason, when they are not on disk. Whatever the list holds
// does not stop them.
bool add(const QString &folder, const QStringList &chips, QString *error,
         RecoveryFile::FileProblem *problem = nullptr, const std::atomic_bool *stop = nullptr);

// What the list holds; nothing when there is no list. Read in chunks: it
// takes the chunks and a key (8 bytes) a line, at most about the list's
// size + 40 MB of keys, whatever its lines hold. Gives up soon once *stop
// is set.
bool read(const QString &folder, Contents *contents, QString *error, RecoveryFile::FileProblem *problem = nullptr,
          const std::atomic_bool *stop = nullptr);

// Takes what an alert covered off the list, and blank lines; the list goes
// when no other line is left. What is kept of a list in UTF-16 is written
// again in UTF-8. Read in chunks twice; gives up soon once *stop is set,
// leaving the list as it stood.
bool remove(const QString &folder, const Coverage &acknowledged, QString *error,
            RecoveryFile::FileProblem *problem = nullptr, const std::atomic_bool *stop = nullptr);

// Whether the list can be read and written as it stands; a missing list
// counts when its folder can be written. Creates nothing and takes no lock.
bool check(const QString &folder, QString *error, RecoveryFile::FileProblem *problem);

// Whether the list open in `file` holds no line but blank ones (what a
// start removes); read in chunks. False, with errno set, when it cannot be
// read.
bool holdsNoLine(const RecoveryFile::LockedFile &file, bool *noLine);

} // namespace SetAsideList
