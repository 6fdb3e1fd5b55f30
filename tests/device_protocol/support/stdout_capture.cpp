/*
 * Points descriptor 1 at an unlinked temporary file from construction until stop(). stop()
 * restores the saved descriptor and reads the file back as Latin-1 text. It does its work once,
 * whether text() or the destructor calls it first.
 */
#include "stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    char path[] = "/tmp/quillink-stdout-XXXXXX";
    fileFd = mkstemp(path);
    // If no file can be made, savedFd stays -1, so stop() does nothing and text() returns an empty
    // string.
    if (fileFd < 0)
        return;
    unlink(path);
    savedFd = dup(STDOUT_FILENO);
    dup2(fileFd, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    stop();
}

void StdoutCapture::stop()
{
    if (savedFd < 0)
        return;
    std::fflush(stdout);
    dup2(savedFd, STDOUT_FILENO);
    close(savedFd);
    savedFd = -1;
    QByteArray bytes;
    char buf[4096];
    lseek(fileFd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fileFd, buf, sizeof buf)) > 0)
        bytes.append(buf, int(n));
    close(fileFd);
    fileFd = -1;
    captured = QString::fromLatin1(bytes);
}

QString StdoutCapture::text()
{
    stop();
    return captured;
}
