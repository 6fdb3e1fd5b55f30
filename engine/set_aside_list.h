#pragma once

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
// written and read under the same file locks as the record files.
namespace SetAsideList {

constexpr const char *fileName = "chips_to_set_aside.txt";

QString pathIn(const QString &folder);

// Adds the chips at the end of the list; false, with the reason, when they
// are not on disk.
bool add(const QString &folder, const QStringList &chips, QString *error);

// The chips on the list, each once, in the order they were added; no chips
// when there is no list.
bool read(const QString &folder, QStringList *chips, QString *error);

// Takes the chips off the list (every line naming one of them).
bool remove(const QString &folder, const QStringList &chips, QString *error);

} // namespace SetAsideList
