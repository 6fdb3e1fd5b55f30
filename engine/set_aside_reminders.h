#pragma once

#include "set_aside_list.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// What this run knows of the set-aside list's lines and of the alerts that
// name them: the lines read at start, the lines each add wrote, which alert
// covers which lines, which alerts were answered, and the chips whose add
// still waits. The rule is written here once: every line of the list is
// named by an alert of this run until that alert's "确定" (or, should the
// program stop first, at the next start), and by no alert after it.
//
// - A line an add wrote waits until an alert naming its chip covers it: one
//   shown for it, or an open one naming the chip already (the line joins
//   it); a line of a chip answered already leaves the list at once.
// - An alert covers lines; "确定" hands back what leaves the list: each set
//   of lines once every alert it waits for was answered.
// - The mover lists a cut-off burn's chip only when no alert of this run
//   names or named it, no line of it waits to be named, and the operator
//   was not told of its records otherwise.
//
// The page reports its events on the window's thread; the mover asks and
// reports its adds from its own. Every method takes the object's mutex and
// none does I/O. The list's lines cost what their coverages hold (8 bytes a
// line, shared, never copied); the chips named and the lines written by
// adds are a few per burn.
class SetAsideReminders
{
public:
    using AlertId = quint64;

    // What becomes of the list read at start.
    struct StartList {
        // Name it in a start alert (alertShown with its chips and coverage).
        bool show = false;
        // Its lines, when every chip it names was answered already.
        SetAsideList::Coverage removeNow;
    };
    // A short list whose chips alerts of this run name already joins those
    // alerts (it goes with the last "确定"); any other list is named.
    StartList listRead(const SetAsideList::Contents &contents);

    // The mover, for each chip of a cut-off burn before it lists it.
    bool mayList(const QString &chip) const;
    // Lines that an add of these chips wrote; a burn's own chip leaves the
    // chips awaiting an add.
    void addWritten(const QStringList &chips);
    // The lines written for these chips (a move's, an add retried): those
    // of chips an open alert names join it, those of chips answered already
    // go (*removeNow); the chips left are to be named in a new alert.
    QStringList linesWritten(const QStringList &chips, SetAsideList::Coverage *removeNow);

    // A burn's chip that the list could not take yet: tried again until it
    // does, or until an alert naming it is answered.
    void awaitAdd(const QString &chip);
    QStringList chipsAwaitingAdd() const;

    // The operator was told that the chip holds values (its records were
    // kept in a file): a move of its records does not list it.
    void chipTold(const QString &chip);

    // An alert naming `chips` is shown; `coverage`: the list as read, for
    // the start's alert. It covers the lines of its chips that wait to be
    // named.
    AlertId alertShown(const QStringList &chips, const SetAsideList::Coverage &coverage = SetAsideList::Coverage());
    // "确定": its chips are acknowledged for this run, and its chips that
    // awaited an add need none; the lines that leave the list now, one
    // coverage a removal.
    QList<SetAsideList::Coverage> alertAnswered(AlertId id);

    // Whether an open alert covers the chip (names it, or covers a line of it).
    bool isCoveredByOpenAlert(const QString &chip) const;

private:
    using LineKey = SetAsideList::LineKey;

    // Lines that leave the list together once no open alert holds them:
    // the list as read at start, or lines that adds wrote.
    struct Lines {
        SetAsideList::Coverage read;
        std::vector<LineKey> written; // a key a line
        QSet<AlertId> heldBy;
        bool covers(LineKey key) const;
        SetAsideList::Coverage coverage() const; // what remove() takes
    };
    // An open alert: the chips it names and the lines it holds.
    struct Alert {
        QSet<LineKey> named;
        QList<int> lines;   // indexes into m_lines
        int ownWritten = -1; // its Lines of written lines, once it has some
    };

    bool openAlertCoversLocked(LineKey key, AlertId *which = nullptr) const;
    // An answered alert named or covered it.
    bool answeredLocked(LineKey key) const;
    // That, or the operator was told of it otherwise.
    bool acknowledgedLocked(LineKey key) const;
    // The lines written for `key` that wait join the alert's own lines.
    void joinLocked(AlertId id, LineKey key);

    mutable QMutex m_mutex;
    AlertId m_nextAlert = 1;
    QHash<AlertId, Alert> m_open;
    QList<Lines> m_lines;                  // never shrinks: alerts refer to them by index
    QHash<LineKey, int> m_waiting;         // lines written by adds, not yet covered: count by chip
    QStringList m_awaitingAdd;
    QSet<LineKey> m_answered;              // chips that answered alerts named or covered
    QList<SetAsideList::Coverage> m_answeredLists; // start lists whose alerts were answered
    QSet<LineKey> m_told;
};
