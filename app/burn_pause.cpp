/*
 * Ties each pause reason to its ending event, whether a press retries it, and its default tip, and
 * keeps the standing reasons as a map from reason to keyed entries. set() and clear() keep one
 * entry per key; end() drops a whole reason or one key of it; tipOf() picks the tip shown;
 * decide() turns this state plus the device, pending-row and burn flags into the page's button,
 * auto-burn and tip.
 */
#include "burn_pause.h"

#include <algorithm>

namespace {

const QString failedClass = QStringLiteral("tip_burn_fail");
const QString busyClass = QStringLiteral("tip_burning");

} // namespace

BurnPause::End BurnPause::endOf(Reason reason)
{
    switch (reason) {
    case Reason::Closing:
        return End::Never;
    case Reason::DatabaseUnusable:
        return End::Restart;
    case Reason::FileUnusable:
        return End::FileFixed;
    case Reason::DamagedLines:
        return End::LinesMended;
    case Reason::OpenAlert:
        return End::Acknowledged;
    case Reason::ReadingRecordFiles:
        return End::FilesRead;
    case Reason::MoveRunning:
        return End::MoveFinished;
    case Reason::MoveFailed:
        return End::MoveStarted;
    case Reason::BurnRefused:
        return End::PressOrChipChange;
    case Reason::ReplugNeeded:
        return End::ChipReplugged;
    }
    // The switch returns for every listed reason, so this is reached only with a value outside the
    // enum.
    return End::Never;
}

bool BurnPause::pressRetries(Reason reason)
{
    // A file checked again, a move tried again, a burn asked again: what
    // the operator mended shows at the next press.
    // Damaged lines the operator answered stand until mended: a press reads
    // the files again.
    return reason == Reason::FileUnusable || reason == Reason::DamagedLines || reason == Reason::MoveFailed
        || reason == Reason::BurnRefused;
}

BurnPause::Tip BurnPause::defaultTip(Reason reason)
{
    switch (reason) {
    // Closing and ReplugNeeded give an empty tip, so decide() shows the state tip when one of them
    // is on top.
    case Reason::Closing:
        break;
    case Reason::DatabaseUnusable:
        return {QStringLiteral("数据库无法使用，请修复后重启程序"), failedClass};
    case Reason::FileUnusable:
        return {QStringLiteral("烧写记录文件无法读取，请修复后再按烧写"), failedClass};
    case Reason::DamagedLines:
        return {QStringLiteral("烧写记录文件有损坏的行，请修复后再按烧写"), failedClass};
    case Reason::OpenAlert:
        return {QStringLiteral("请处理警告后点击确定，再继续烧写"), failedClass};
    case Reason::ReadingRecordFiles:
        return {QStringLiteral("正在读取烧写记录文件…"), busyClass};
    case Reason::MoveRunning:
        return {QStringLiteral("正在存入暂存的烧写记录，请稍候"), busyClass};
    case Reason::MoveFailed:
        return {QStringLiteral("暂存的烧写记录未能存入数据库，请稍候或再按烧写"), failedClass};
    case Reason::BurnRefused:
        return {QStringLiteral("未烧写，请处理后再按烧写"), failedClass};
    case Reason::ReplugNeeded:
        break;
    }
    return {};
}

void BurnPause::set(Reason reason, const QString &key, const Tip &tip)
{
    QList<Entry> &entries = m_reasons[reason];
    const auto same = [&key](const Entry &entry) { return entry.key == key; };
    // An earlier entry under the same key is removed first, so a key stands once and its latest
    // tip is last, where tipOf() looks first.
    entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
    entries.append({key, tip});
}

void BurnPause::clear(Reason reason, const QString &key)
{
    auto found = m_reasons.find(reason);
    // Unlike set(), an absent reason is not created here.
    if (found == m_reasons.end())
        return;
    QList<Entry> &entries = found.value();
    const auto same = [&key](const Entry &entry) { return entry.key == key; };
    entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
    // An empty list would still count for has() and isPaused(), so the reason goes with its last
    // key.
    if (entries.isEmpty())
        m_reasons.erase(found);
}

void BurnPause::end(End event)
{
    for (auto reason = m_reasons.begin(); reason != m_reasons.end();) {
        if (endOf(reason.key()) == event)
            reason = m_reasons.erase(reason);
        else
            ++reason;
    }
}

void BurnPause::end(End event, const QString &key)
{
    // The reasons are copied first because clear() may erase one from the map during the loop.
    const QList<Reason> standing = m_reasons.keys();
    for (Reason reason : standing) {
        if (endOf(reason) == event)
            clear(reason, key);
    }
}

bool BurnPause::has(Reason reason, const QString &key) const
{
    const QList<Entry> entries = m_reasons.value(reason);
    return std::any_of(entries.begin(), entries.end(), [&key](const Entry &entry) { return entry.key == key; });
}

// The latest entry that brought a tip of its own, else the reason's own.
BurnPause::Tip BurnPause::tipOf(Reason reason) const
{
    const QList<Entry> entries = m_reasons.value(reason);
    // Newest first, skipping entries set without a tip: entries "x" then an empty one give "x".
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        if (!entry->tip.text.isEmpty())
            return entry->tip;
    }
    return defaultTip(reason);
}

BurnPause::Control BurnPause::decide(bool deviceReady, bool rowsPending, bool burning, bool autoBurn,
                                     const Tip &stateTip) const
{
    Control control;
    // A running burn overrides every reason; the button and auto-burn stay off by their defaults.
    if (burning) {
        control.keepTip = true;
        return control;
    }
    const bool ready = deviceReady && rowsPending;
    if (!isPaused()) {
        control.tip = stateTip;
        control.autoBurnStarts = ready && autoBurn;
        // Ready with auto-burn on starts the burn and leaves the button off; ready without it
        // enables the button.
        control.buttonEnabled = ready && !control.autoBurnStarts;
        return control;
    }
    // The map is ordered by the enum, so its first key is the most serious reason; isPaused()
    // ensures one exists.
    const Reason shown = top();
    control.tip = tipOf(shown);
    if (control.tip.text.isEmpty())
        control.tip = stateTip;
    const QList<Reason> standing = m_reasons.keys();
    // A press may retry only if every standing reason is retryable: FileUnusable with OpenAlert
    // gives false, since the alert needs "确定".
    control.pressRetries = ready && std::all_of(standing.begin(), standing.end(), pressRetries);
    control.buttonEnabled = control.pressRetries;
    return control;
}
