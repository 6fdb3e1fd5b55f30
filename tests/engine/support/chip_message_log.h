#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Records every Qt message of any thread while it lives, as "level text"
// lines ("debug Open device clear", "critical Burn failed"), in the order
// issued. One at a time.
class ChipMessageLog
{
public:
    ChipMessageLog();
    ~ChipMessageLog();

    QStringList lines() const;
    // The lines of one level ("debug", "warning", "critical").
    QStringList lines(const QString &level) const;
    bool contains(const QString &line) const { return lines().contains(line); }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable std::mutex mutex; // standard, so that ThreadSanitizer sees it
    QStringList recorded;
    QtMessageHandler previous;
};
