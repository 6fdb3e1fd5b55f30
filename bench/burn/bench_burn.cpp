// Prints the host-side CPU time of one burn of 2 IDs through the device link
// and the burn thread, and the bulk transfers that it needs. The virtual
// chip answers in-process, so its own work is counted in the CPU time too:
// the figure is an upper bound of the host's share. Messages are silenced so
// that console output is not measured.
#include "bench_common.h"
#include "orv_linker_usb.h"
#include "orv_thread.h"

#include <quillink.h>
#include <virtual_chip.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

namespace {

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// The burn thread, timed from inside: the CPU that its run used.
class TimedBurn : public OrvThread
{
public:
    using OrvThread::OrvThread;
    double cpuMicroseconds = 0;

protected:
    void run() override
    {
        const double start = threadCpuMicroseconds();
        OrvThread::run();
        cpuMicroseconds = threadCpuMicroseconds() - start;
    }
};

key_setting id(int type, const char *name, const char *value)
{
    key_setting setting;
    setting.key_type = type;
    setting.key_name = QString::fromLatin1(name);
    setting.key_value = QString::fromLatin1(value);
    return setting;
}

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    constexpr int runs = 200;

    vchip::reset();
    orvupg_init();
    auto chip = vchip::attach(QStringLiteral("1:2-3"));
    chip->setChipId(QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
    OrvLinkerUSB linker;
    if (!linker.selectDevice(QStringLiteral("1:2-3"))) {
        std::fprintf(stderr, "selection failed\n");
        return 1;
    }
    const QList<key_setting> ids = {id(1, "sn", "SN00000001"), id(2, "mac", "00:11:22:33:44:55")};

    std::vector<double> cpu;
    int packets = 0;
    bool allSucceeded = true;
    for (int i = 0; i <= runs; ++i) { // run 0 warms up
        chip->clearRecord();
        TimedBurn burn(&linker, ids, true);
        bool succeeded = false;
        QObject::connect(&burn, &OrvThread::burnSuccess, [&] { succeeded = true; });
        burn.start();
        burn.wait();
        QCoreApplication::sendPostedEvents();
        allSucceeded = allSucceeded && succeeded;
        if (i == 0)
            continue;
        cpu.push_back(burn.cpuMicroseconds);
        packets = chip->packets().size();
    }
    const double sum = std::accumulate(cpu.begin(), cpu.end(), 0.0);

    std::printf("burn of 2 IDs against the virtual chip, %d runs%s\n", runs,
                allSucceeded ? "" : " (SOME FAILED)");
    std::printf("  host CPU per burn: median %.1f us, mean %.1f us, min %.1f us\n",
                bench::median(cpu), sum / cpu.size(), *std::min_element(cpu.begin(), cpu.end()));
    std::printf("  text commands per burn: %d\n", int(chip->textCommands().size()));
    std::printf("  packets per burn: %d\n", packets);
    std::printf("  bulk transfers per burn: %d (CBW, data and CSW per packet)\n", packets * 3);
    orvupg_exit();
    return allSucceeded ? 0 : 1;
}
