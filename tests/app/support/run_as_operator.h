#pragma once

// Root reads and writes a file whatever its mode. A test whose files must
// stop an operator (a file without read permission, a read-only database)
// runs as the unprivileged user "nobody", dropped to before anything else
// runs; its files are in the temporary folder, which that user may write.
// Header only.

#include <QApplication>
#include <QTest>

#include <cstdio>

#include <grp.h>
#include <unistd.h>

namespace fusetta_test {

constexpr uid_t operatorId = 65534; // "nobody"

inline bool runAsOperator()
{
    if (::geteuid() == 0
        && (::setgroups(0, nullptr) != 0 || ::setgid(operatorId) != 0 || ::setuid(operatorId) != 0)) {
        std::perror("cannot run as an unprivileged user");
        return false;
    }
    return true;
}

} // namespace fusetta_test

// QTEST_MAIN for such a test.
#define FUSETTA_OPERATOR_TEST_MAIN(TestClass)                                                                          \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (!fusetta_test::runAsOperator())                                                                            \
            return 1;                                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
