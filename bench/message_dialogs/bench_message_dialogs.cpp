// The kit's alert (OrvDialog::alert) handed a long message: from the call
// until the box is shown and painted, and the memory it takes beyond the
// message itself, against the same alert with a short message. Each alert
// runs in a child process of its own. Prints its figure lines last.
// Usage: bench_message_dialogs
#include "bench_common.h"
#include "orv_dialog.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr int runs = 3;

struct Message
{
    const char* name;
    const char* what;
};

const Message shortMessage = {"short", "a short message"};
const Message longMessages[] = {
    {"word", "a 1 MiB word"},
    {"text", "100 MB of words"},
    {"undecodable", "100 KB of undecodable bytes"},
};

QString messageText(const QString& name)
{
    if (name == QLatin1String("word"))
        return QString(1024 * 1024, QLatin1Char('x'));
    if (name == QLatin1String("text"))
        return QStringLiteral("芯片 0123456789ABCDEF 已搁置，").repeated(100 * 1000 * 1000 / 36); // 36 bytes in UTF-8
    if (name == QLatin1String("undecodable"))
        return QString::fromUtf8(QByteArray(100 * 1024, '\xff')); // one U+FFFD per byte
    return QStringLiteral("芯片 A1 已搁置");
}

int childAlert(const QString& name)
{
    const QString text = messageText(name);
    const double baseMb = bench::peakMegabytes();
    QElapsedTimer timer;
    timer.start();
    OrvDialog* box = OrvDialog::alert(nullptr, QStringLiteral("警告"), text, true);
    box->grab(); // paints the message
    QCoreApplication::processEvents();
    bench::reportValue("ms", timer.nsecsElapsed() / 1e6);
    bench::reportValue("extra_mb", bench::peakMegabytes() - baseMb);
    return 0;
}

struct Result
{
    double ms = -1;
    double extraMb = -1;
};

// The medians of `runs` alerts with one message; failures go to figures.
Result measure(const Message& message, bench::Figures& figures)
{
    std::vector<double> times;
    std::vector<double> extras;
    for (int run = 0; run < runs; ++run) {
        const bench::ChildRun child = bench::runChild({QStringLiteral("alert"), QLatin1String(message.name)});
        if (!child.ok()) {
            figures.fail(QStringLiteral("alert with %1").arg(QLatin1String(message.what)), child.failure);
            return {};
        }
        times.push_back(child.values.value(QStringLiteral("ms")));
        extras.push_back(child.values.value(QStringLiteral("extra_mb")));
    }
    const Result result{bench::median(times), bench::median(extras)};
    std::printf("  %s: %.1f ms, %.1f MB beyond the message\n", message.what, result.ms, result.extraMb);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    bench::defaultToOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QLatin1String("alert"))
        return childAlert(args.at(1));

    std::printf("an alert from the call until it is shown and painted:\n");
    bench::Figures figures;
    const Result anchor = measure(shortMessage, figures);
    for (const Message& message : longMessages) {
        const Result result = measure(message, figures);
        if (result.ms < 0 || anchor.ms < 0)
            continue;
        const QString name = QStringLiteral("alert with %1").arg(QLatin1String(message.what));
        figures.add(name, result.ms, QStringLiteral("ms"), anchor.ms,
                    QStringLiteral("the same alert with a short message; goal: ours <= 500 ms"));
        figures.add(name + QStringLiteral(", memory beyond the message"), result.extraMb, QStringLiteral("MB"),
                    anchor.extraMb, QStringLiteral("the same with a short message; goal: ours <= 50 MB"));
    }
    std::printf("\n");
    return figures.finish();
}
