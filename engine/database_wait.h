#pragma once

#include <QtGlobal>

#include <functional>

class QSqlDatabase;

// How long the window waits for a database lock that another connection
// holds (another program, or the burn's own transaction).
//
// Every connection of the program gets one busy handler (installDatabaseWait).
// It waits in short sleeps and charges the time to the budget of the
// operator action under way: a DatabaseWaitScope opened by that action
// (start-up, a settings edit, the start of a burn). All statements of the
// action share its 2 s; once spent, a statement that meets a lock fails at
// once with SQLITE_BUSY. A statement outside any scope gets 2 s of its own.
//
// Scopes nest: an inner one is held to what is left of the outer ones too,
// and its waits count against all of them. A budget may outlive its scope
// and be entered again later (a burn's commit continues the budget of its
// start). Per thread; the program's connections live in the GUI thread.
class DatabaseWaitBudget
{
public:
    static constexpr int defaultLimitMs = 2000;

    explicit DatabaseWaitBudget(int limitMs = defaultLimitMs)
        : m_limitMs(limitMs)
    {
    }

    qint64 waitedMs() const { return m_waitedMs; }
    qint64 remainingMs() const { return qMax<qint64>(0, m_limitMs - m_waitedMs); }
    bool isSpent() const { return m_waitedMs >= m_limitMs; }
    void reset() { m_waitedMs = 0; }
    void charge(qint64 ms) { m_waitedMs += ms; }

private:
    qint64 m_limitMs;
    qint64 m_waitedMs = 0;
};

class DatabaseWaitScope
{
public:
    // An action with a budget of its own (2 s).
    DatabaseWaitScope();
    // An action that continues `budget`.
    explicit DatabaseWaitScope(DatabaseWaitBudget &budget);
    ~DatabaseWaitScope();
    DatabaseWaitScope(const DatabaseWaitScope &) = delete;
    DatabaseWaitScope &operator=(const DatabaseWaitScope &) = delete;

    const DatabaseWaitBudget &budget() const { return *m_budget; }

    // The innermost open scope of this thread, null outside any.
    static DatabaseWaitScope *current();
    // The time that the statements of this thread may still wait now.
    static qint64 remainingMs();
    // Charges a wait to every open scope of this thread.
    static void chargeAll(qint64 ms);

private:
    void enter();

    DatabaseWaitBudget m_ownBudget;
    DatabaseWaitBudget *m_budget;
    DatabaseWaitScope *m_outer = nullptr;
    bool m_charges = true; // false when an outer scope already holds the budget
};

// Installs the busy handler on the open SQLite connection under `database`
// (replacing the driver's busy time-out). False when it is not an open
// SQLite connection.
bool installDatabaseWait(const QSqlDatabase &database);

// For tests: called on the waiting thread whenever a statement starts to
// wait for a lock, before its first sleep. Set it while no statement runs;
// an empty function removes it.
void setDatabaseWaitObserver(std::function<void()> observer);
