#include "database_wait.h"

#include "sqlite_handle.h"

#include <QElapsedTimer>
#include <QSqlDatabase>

#include <sqlite3.h>

#include <utility>

namespace {

thread_local DatabaseWaitScope *innermostScope = nullptr;

// One busy event: from the first call of the handler for a lock until the
// statement gets it or gives up.
struct BusyEvent
{
    QElapsedTimer clock;
    qint64 chargedMs = 0; // of the event's time, what the scopes were charged
};
thread_local BusyEvent busyEvent;

std::function<void()> &waitObserver()
{
    static std::function<void()> observer;
    return observer;
}

// Sleeps between tries, as SQLite's own busy time-out does: short at first,
// so that a lock freed at once costs little.
int sleepMs(int tries)
{
    static const int steps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int count = int(sizeof steps / sizeof steps[0]);
    return steps[qMin(tries, count - 1)];
}

// Charges the time since the last charge of this event; what the statement
// may still wait.
qint64 settle()
{
    const qint64 elapsed = busyEvent.clock.elapsed();
    DatabaseWaitScope::chargeAll(elapsed - busyEvent.chargedMs);
    busyEvent.chargedMs = elapsed;
    if (!DatabaseWaitScope::current()) // a statement of its own: its own 2 s
        return DatabaseWaitBudget::defaultLimitMs - elapsed;
    return DatabaseWaitScope::remainingMs();
}

// SQLite's busy handler: non-zero to try again, 0 to give up with SQLITE_BUSY.
int waitForLock(void *, int tries)
{
    if (tries == 0) {
        busyEvent.clock.start();
        busyEvent.chargedMs = 0;
        if (waitObserver())
            waitObserver()();
    }
    const qint64 left = settle();
    if (left <= 0)
        return 0;
    sqlite3_sleep(int(qMin<qint64>(left, sleepMs(tries))));
    settle();
    return 1;
}

} // namespace

DatabaseWaitScope::DatabaseWaitScope()
    : m_budget(&m_ownBudget)
{
    enter();
}

DatabaseWaitScope::DatabaseWaitScope(DatabaseWaitBudget &budget)
    : m_budget(&budget)
{
    enter();
}

void DatabaseWaitScope::enter()
{
    for (const DatabaseWaitScope *scope = innermostScope; scope; scope = scope->m_outer) {
        if (scope->m_budget == m_budget)
            m_charges = false; // charged once, through the outer scope
    }
    m_outer = innermostScope;
    innermostScope = this;
}

DatabaseWaitScope::~DatabaseWaitScope()
{
    // Scopes are local objects: they close in the reverse order of opening.
    innermostScope = m_outer;
}

DatabaseWaitScope *DatabaseWaitScope::current()
{
    return innermostScope;
}

qint64 DatabaseWaitScope::remainingMs()
{
    qint64 left = DatabaseWaitBudget::defaultLimitMs;
    for (const DatabaseWaitScope *scope = innermostScope; scope; scope = scope->m_outer)
        left = qMin(left, scope->m_budget->remainingMs());
    return left;
}

void DatabaseWaitScope::chargeAll(qint64 ms)
{
    for (DatabaseWaitScope *scope = innermostScope; scope; scope = scope->m_outer) {
        if (scope->m_charges)
            scope->m_budget->charge(ms);
    }
}

bool installDatabaseWait(const QSqlDatabase &database)
{
    sqlite3 *connection = sqliteConnection(database);
    if (!connection)
        return false;
    return sqlite3_busy_handler(connection, &waitForLock, nullptr) == SQLITE_OK;
}

void setDatabaseWaitObserver(std::function<void()> observer)
{
    waitObserver() = std::move(observer);
}
