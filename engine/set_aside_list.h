#pragma once

#include "recovery_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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

// A line that is neither a chip ID (printable UTF-8 of at most maxChipBytes)
// nor blank (white space and NUL bytes only).
struct UnrecognisedLine {
    int number = 0;      // 1-based
    QByteArray identity; // tells the line's bytes (as UTF-8) from others without holding them all
    QString shown;       // cut to ShownText::alertItemChars
};

struct Contents {
    // A list names this many of its unrecognised lines, and counts them all.
    static constexpr int listedUnrecognisedLines = 100;

    QStringList chips; // each once, in the order they were added
    QList<UnrecognisedLine> unrecognised; // the first listedUnrecognisedLines
    int unrecognisedCount = 0;

    bool isEmpty() const { return chips.isEmpty() && unrecognised.isEmpty() && unrecognisedCount == 0; }
};

// Adds the chips (texts without line breaks or NUL) at the end of the list;
// false, with the reason, when they are not on disk. Whatever the list holds
// does not stop them.
bool add(const QString &folder, const QStringList &chips, QString *error,
         RecoveryFile::FileProblem *problem = nullptr);

// What the list holds; nothing when there is no list. It takes at most
// about 1.5 times the list's size, whatever its lines hold.
bool read(const QString &folder, Contents *contents, QString *error, RecoveryFile::FileProblem *problem = nullptr);

// Takes what an alert covered off the list: every line naming one of its
// chips, every line with the bytes of one of its (listed) unrecognised
// lines, and blank lines. The list goes when no other line is left.
bool remove(const QString &folder, const Contents &acknowledged, QString *error,
            RecoveryFile::FileProblem *problem = nullptr);

// Whether the list can be read and written as it stands; a missing list
// counts when its folder can be written. Creates nothing and takes no lock.
bool check(const QString &folder, QString *error, RecoveryFile::FileProblem *problem);

// Whether the list open in `file` holds no line but blank ones (what a
// start removes); read in chunks. False, with errno set, when it cannot be
// read.
bool holdsNoLine(const RecoveryFile::LockedFile &file, bool *noLine);

} // namespace SetAsideList
