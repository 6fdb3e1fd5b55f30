#pragma once

#include <QList>
#include <QMap>
#include <QString>

// Why the ID burn page does not burn now, and what the operator sees and
// does about it. Every reason that holds burning lives here, each with its
// tip, whether a press of "烧写" retries it, and the event that ends it; one
// function of this state, the device, the pending rows and a running burn
// decides the button, automatic burning and the tip. No widgets: the page
// sets reasons and reports events as they come (end()), and shows what
// decide() says; which event ends which reason is said here only.
//
// A reason may stand several times under different keys (each file that
// cannot be used, each open alert); it stands while any of them does.
class BurnPause
{
public:
    // Most serious first: the first that stands gives the tip.
    enum class Reason {
        Closing,            // the window goes away
        DatabaseUnusable,   // until a restart
        FileUnusable,       // a file beside the database cannot be read or written (key: its path)
        DamagedLines,       // a record file holds lines that are no whole record (key: its path)
        OpenAlert,          // an alert waits for "确定" (key: the alert)
        ReadingRecordFiles, // the record files are being read before a look-up
        MoveRunning,        // waiting records move into the database first
        MoveFailed,         // that move failed; it is tried again
        BurnRefused,        // the last press burned nothing (database, files); the chip is ready
        ReplugNeeded        // the chip was burned (or failed on the chip): a new chip is needed
    };

    // The events that end reasons.
    enum class End {
        Never,             // the window closes
        Restart,           // the program must be restarted
        FileFixed,         // the file was found usable (key: its path): checked by the retry, "烧写" and "确定"
        LinesMended,       // the file was read whole without damaged lines (key: its path)
        Acknowledged,      // "确定" on the alert (key: the alert)
        FilesRead,         // the file thread is done with what was waited for (key: who waited)
        MoveFinished,      // the move ended, either way
        MoveStarted,       // a move is tried again (by a timer, "烧写" or a chip arriving): its outcome says anew
        PressOrChipChange, // "烧写" again, another chip, or the chip gone
        ChipReplugged      // the chip was taken away (a new one selected)
    };

    struct Tip {
        QString text;
        QString cls; // the tip label's "class" for the style sheet
        bool operator==(const Tip &other) const { return text == other.text && cls == other.cls; }
    };

    // What the page shows and does.
    struct Control {
        bool buttonEnabled = false;
        bool autoBurnStarts = false;
        // A press (or, with auto-burn on, a new chip) tries the reasons that
        // stand again: all of them are of the kind that "烧写" retries.
        bool pressRetries = false;
        bool keepTip = false; // a burn runs: its progress shows
        Tip tip;
    };

    static End endOf(Reason reason);
    static bool pressRetries(Reason reason);
    // The tip of a reason that stands without a tip of its own.
    static Tip defaultTip(Reason reason);

    // Sets the reason under `key`; a tip given replaces the default one.
    void set(Reason reason, const QString &key = QString(), const Tip &tip = Tip());
    // The event came: every reason it ends goes, under every key.
    void end(End event);
    // The event came for one key (a file, an alert): the reasons it ends
    // go under that key only.
    void end(End event, const QString &key);

    bool has(Reason reason) const { return m_reasons.contains(reason); }
    bool has(Reason reason, const QString &key) const;
    bool isPaused() const { return !m_reasons.isEmpty(); }
    // The most serious reason that stands (only meaningful while paused).
    Reason top() const { return m_reasons.firstKey(); }

    // `stateTip`: the device state or the last burn's outcome, shown when
    // nothing else holds burning (or only a chip that must be re-plugged).
    Control decide(bool deviceReady, bool rowsPending, bool burning, bool autoBurn, const Tip &stateTip) const;

private:
    struct Entry {
        QString key;
        Tip tip;
    };
    Tip tipOf(Reason reason) const;
    void clear(Reason reason, const QString &key);

    QMap<Reason, QList<Entry>> m_reasons; // ordered by seriousness
};
