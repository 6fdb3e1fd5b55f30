/*
 * Tracks, under one mutex, which lines of the set-aside list each open alert holds and which chips
 * are acknowledged, so that a line leaves the list only after the last alert holding it is
 * answered. Line groups (the list as read, or keys written by adds) live in m_lines by index;
 * alerts in m_open refer to them, and each group records which alerts hold it. An add first counts
 * in m_waiting; linesWritten or alertShown then moves that count into an alert's own written group
 * through joinLocked, or hands it back for removal when the chip was already acknowledged.
 * alertAnswered releases the alert's groups and returns those no other alert holds.
 */
#include "set_aside_reminders.h"

#include <QMutexLocker>

#include <algorithm>
#include <memory>

namespace {

// Keys a chip by its UTF-8 bytes with SetAsideList's own key function, so chip keys compare with
// the keys held in coverages of the list.
SetAsideList::LineKey keyOf(const QString &chip)
{
    return SetAsideList::keyOf(chip.toUtf8());
}

} // namespace

bool SetAsideReminders::Lines::covers(LineKey key) const
{
    return SetAsideList::covers(read, key) || std::find(written.begin(), written.end(), key) != written.end();
}

// A read list is returned as it is; written keys are copied, sorted and shared, so that remove()
// gets the same shape either way. For example, written {k5, k2, k5} gives keys {k2, k5, k5}: one
// entry a line, duplicates kept.
SetAsideList::Coverage SetAsideReminders::Lines::coverage() const
{
    if (!read.isEmpty())
        return read;
    auto keys = std::make_shared<std::vector<LineKey>>(written);
    std::sort(keys->begin(), keys->end());
    SetAsideList::Coverage lines;
    lines.keys = std::move(keys);
    return lines;
}

// Linear over the open alerts: an alert covers a key when it names it or when any group it holds
// covers it. The first match goes to `which` when that is not null. The caller holds the mutex.
bool SetAsideReminders::openAlertCoversLocked(LineKey key, AlertId *which) const
{
    for (auto alert = m_open.cbegin(); alert != m_open.cend(); ++alert) {
        bool covers = alert->named.contains(key);
        for (int i = 0; !covers && i < alert->lines.size(); ++i)
            covers = m_lines.at(alert->lines.at(i)).covers(key);
        if (covers) {
            if (which)
                *which = alert.key();
            return true;
        }
    }
    return false;
}

bool SetAsideReminders::answeredLocked(LineKey key) const
{
    return m_answered.contains(key)
        || std::any_of(m_answeredLists.begin(), m_answeredLists.end(),
                       [key](const SetAsideList::Coverage &list) { return SetAsideList::covers(list, key); });
}

bool SetAsideReminders::acknowledgedLocked(LineKey key) const
{
    return m_told.contains(key) || answeredLocked(key);
}

// take() both reads and clears the waiting count, and gives 0 for a key that is absent. The
// alert's own group is made on first need, held only by this alert, and remembered in ownWritten
// so that later joins extend it.
void SetAsideReminders::joinLocked(AlertId id, LineKey key)
{
    const int count = m_waiting.take(key);
    if (count == 0)
        return;
    Alert &alert = m_open[id];
    if (alert.ownWritten < 0) {
        Lines own;
        own.heldBy.insert(id);
        m_lines.append(own);
        alert.ownWritten = m_lines.size() - 1;
        alert.lines.append(alert.ownWritten);
    }
    std::vector<LineKey> &written = m_lines[alert.ownWritten].written;
    // One copy of the key for each waiting line: a count of 2 appends the key twice, so two lines
    // are later removed.
    written.insert(written.end(), size_t(count), key);
}

// An empty list needs nothing. A list escapes a start alert only when it is named whole and each
// chip is either covered by an open alert or answered already. With no open holder, it goes at
// once; otherwise it becomes one group held by every covering alert and leaves with the last
// answer.
SetAsideReminders::StartList SetAsideReminders::listRead(const SetAsideList::Contents &contents)
{
    StartList decision;
    if (contents.isEmpty())
        return decision;
    QMutexLocker locker(&m_mutex);
    // A chip of a burn of this run may have been listed before the list
    // was read: its own alert names it. Only a list named whole can tell.
    const bool short_ = contents.unrecognisedCount == 0 && contents.chipCount <= contents.chips.size()
        && contents.coverage.complete;
    QSet<AlertId> holders;
    // For a list not named whole this starts false, so the loop is skipped and the list is shown.
    bool allNamed = short_;
    for (int i = 0; allNamed && i < contents.chips.size(); ++i) {
        const LineKey key = keyOf(contents.chips.at(i));
        AlertId open = 0;
        if (openAlertCoversLocked(key, &open))
            holders.insert(open);
        else
            allNamed = answeredLocked(key);
    }
    if (!allNamed) {
        decision.show = true;
        return decision;
    }
    if (holders.isEmpty()) {
        decision.removeNow = contents.coverage;
        return decision;
    }
    Lines read;
    read.read = contents.coverage;
    read.heldBy = holders;
    m_lines.append(read);
    // Each holder records the shared index. Its heldBy set makes alertAnswered wait for the last
    // of them.
    for (AlertId holder : qAsConst(holders))
        m_open[holder].lines.append(m_lines.size() - 1);
    return decision;
}

bool SetAsideReminders::mayList(const QString &chip) const
{
    const LineKey key = keyOf(chip);
    QMutexLocker locker(&m_mutex);
    // Refused while lines of the chip wait, while an open alert covers it, or once it was answered
    // or told.
    return !m_waiting.contains(key) && !openAlertCoversLocked(key) && !acknowledgedLocked(key);
}

void SetAsideReminders::addWritten(const QStringList &chips)
{
    QMutexLocker locker(&m_mutex);
    for (const QString &chip : chips) {
        // Each chip counts one written line, so a chip given twice waits with a count of 2. Its
        // add went through, so it no longer awaits one.
        ++m_waiting[keyOf(chip)];
        m_awaitingAdd.removeOne(chip);
    }
}

QStringList SetAsideReminders::linesWritten(const QStringList &chips, SetAsideList::Coverage *removeNow)
{
    QMutexLocker locker(&m_mutex);
    QStringList toName;
    std::vector<LineKey> gone;
    for (const QString &chip : chips) {
        const LineKey key = keyOf(chip);
        // A chip without a count was joined or taken earlier, possibly earlier in this same call,
        // because both outcomes remove it from m_waiting.
        if (!m_waiting.contains(key))
            continue; // covered already, or named with another of its lines
        AlertId open = 0;
        if (openAlertCoversLocked(key, &open)) {
            joinLocked(open, key);
        } else if (acknowledgedLocked(key)) {
            gone.insert(gone.end(), size_t(m_waiting.take(key)), key);
        } else if (!toName.contains(chip)) {
            toName << chip; // waits for the alert naming it
        }
    }
    Lines lines;
    lines.written = std::move(gone);
    *removeNow = lines.written.empty() ? SetAsideList::Coverage() : lines.coverage();
    return toName;
}

void SetAsideReminders::awaitAdd(const QString &chip)
{
    QMutexLocker locker(&m_mutex);
    if (!m_awaitingAdd.contains(chip))
        m_awaitingAdd << chip;
}

QStringList SetAsideReminders::chipsAwaitingAdd() const
{
    QMutexLocker locker(&m_mutex);
    return m_awaitingAdd;
}

void SetAsideReminders::chipTold(const QString &chip)
{
    QMutexLocker locker(&m_mutex);
    m_told.insert(keyOf(chip));
}

SetAsideReminders::AlertId SetAsideReminders::alertShown(const QStringList &chips,
                                                        const SetAsideList::Coverage &coverage)
{
    QMutexLocker locker(&m_mutex);
    // Ids start at 1 and only increase, so an id is never reused and 0 names no alert.
    const AlertId id = m_nextAlert++;
    Alert &alert = m_open[id];
    for (const QString &chip : chips)
        alert.named.insert(keyOf(chip));
    if (!coverage.isEmpty()) {
        Lines read;
        read.read = coverage;
        read.heldBy.insert(id);
        m_lines.append(read);
        alert.lines.append(m_lines.size() - 1);
    }
    // What waits of its chips: those it names, and those of the list it covers.
    const QList<LineKey> waiting = m_waiting.keys();
    for (LineKey key : waiting) {
        if (m_open[id].named.contains(key) || SetAsideList::covers(coverage, key))
            joinLocked(id, key);
    }
    return id;
}

QList<SetAsideList::Coverage> SetAsideReminders::alertAnswered(AlertId id)
{
    QMutexLocker locker(&m_mutex);
    QList<SetAsideList::Coverage> removals;
    // An unknown or already answered id yields no removals.
    if (!m_open.contains(id))
        return removals;
    const Alert alert = m_open.take(id);
    m_answered += alert.named;
    for (int index : alert.lines) {
        Lines &lines = m_lines[index];
        lines.heldBy.remove(id);
        // A group shared with a start list leaves only when its last holder answers.
        if (!lines.heldBy.isEmpty())
            continue; // goes with the last alert holding it
        for (LineKey key : lines.written)
            m_answered.insert(key);
        if (!lines.read.isEmpty())
            m_answeredLists << lines.read;
        removals << lines.coverage();
        // Its lines are being removed, so the written keys are dropped; they were already copied
        // into m_answered. The read list stays on in m_answeredLists.
        lines.written = std::vector<LineKey>(); // answered: only the list as read is kept, for mayList
    }
    // A reminder no more needed: never written, nothing to take off.
    for (int i = m_awaitingAdd.size() - 1; i >= 0; --i) {
        if (alert.named.contains(keyOf(m_awaitingAdd.at(i))))
            m_awaitingAdd.removeAt(i);
    }
    return removals;
}

bool SetAsideReminders::isCoveredByOpenAlert(const QString &chip) const
{
    const LineKey key = keyOf(chip);
    QMutexLocker locker(&m_mutex);
    return openAlertCoversLocked(key);
}
