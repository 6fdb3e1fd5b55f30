// Captures what the library prints on standard output while in scope.
#ifndef STDOUT_CAPTURE_H
#define STDOUT_CAPTURE_H

#include <QString>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything printed since construction (stops capturing on first call).
    QString text();

private:
    void stop();
    int savedFd = -1;
    int fileFd = -1;
    QString captured;
};

#endif
