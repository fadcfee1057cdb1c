// Drives the real main window through one Search, as a user would, and reports how
// long it took, what it found and the longest time the event loop did not turn.
//
//   window_bench [--no-limit] [--gaps] [--screenshot FILE.png] FROM TO
//
// --gaps lists the five longest gaps: when they began, how long they were and how
// many rows the list showed at their end.
//
// The walk runs on a worker thread while the window's event loop turns; a precise
// 1 ms timer fires on the loop's turns (a zero-interval one would keep the window's
// thread busy and take a processor from the walk), and the largest time between two
// of its ticks, less the 1 ms, is the longest the window stood still. Settings go to a temporary
// config folder, never the user's.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Dialogs.h"
#include "MainWindow.h"

using kes::MainWindow;

namespace {

class CountingDialogs final : public kes::IDialogs {
  public:
    void ShowMessage(QWidget*, const QString&) override { ++messages; }
    bool ConfirmWarning(QWidget*, const QString&) override { return false; }
    int messages = 0;
};

// The processor time of the calling thread.
qint64 ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int Usage() {
    std::fprintf(stderr, "usage: window_bench [--no-limit] [--screenshot FILE.png] FROM TO\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);

    bool noLimit = false;
    bool listGaps = false;
    const char* screenshot = nullptr;
    std::vector<const char*> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-limit") == 0)
            noLimit = true;
        else if (std::strcmp(argv[i], "--gaps") == 0)
            listGaps = true;
        else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            screenshot = argv[++i];
        else
            folders.push_back(argv[i]);
    }
    if (folders.size() != 2) return Usage();

    CountingDialogs dialogs;
    // The screenshot shows the real boxes; the timing run must not wait for a click.
    if (!screenshot) kes::SetDialogs(&dialogs);

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.SetFolders(kes::FromUtf8(folders[0]), kes::FromUtf8(folders[1]));
    auto* list = window.findChild<QListView*>(QStringLiteral("CLBCopyFile"));
    if (!list) return 1;
    if (noLimit) window.SetListLimit(0);

    QElapsedTimer clock;
    qint64 lastTurn = 0;
    qint64 longestGap = 0;
    // The processor time the window's thread itself spent in a gap: on a busy machine a
    // gap is mostly waiting for a processor, this is the window's own work in it.
    qint64 lastCpu = ThreadCpuNs();
    qint64 longestGapCpu = 0;
    qint64 turns = 0;
    struct Gap {
        qint64 start, length, cpu;
        int rows;
    };
    std::vector<Gap> gaps;
    const auto turn = [&](qint64 now) {
        const qint64 cpu = ThreadCpuNs();
        longestGap = std::max(longestGap, now - lastTurn - 1000000);
        longestGapCpu = std::max(longestGapCpu, cpu - lastCpu);
        if (listGaps)
            gaps.push_back(
                {lastTurn, now - lastTurn - 1000000, cpu - lastCpu, list->model()->rowCount()});
        lastTurn = now;
        lastCpu = cpu;
        ++turns;
    };
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        turn(clock.nsecsElapsed());
        if (!window.Searching()) loop.quit();
    });

    clock.start();
    ticker.start();
    window.onSearchClicked();
    loop.exec();
    const qint64 end = clock.nsecsElapsed();
    ticker.stop();
    turn(end);
    --turns;

    const kes::SearchCounts& counts = window.Counts();
    std::printf("listed=%d new=%d newer=%d older=%d equal=%d folders=%d\n",
                list->model()->rowCount(), counts.NewFiles, counts.Newer, counts.Older,
                counts.Equal, counts.Folders);
    std::printf(
        "search_s=%.3f longest_gap_ms=%.1f longest_gap_cpu_ms=%.1f loop_turns=%lld messages=%d\n",
        end / 1e9, longestGap / 1e6, longestGapCpu / 1e6, static_cast<long long>(turns),
        dialogs.messages);

    std::sort(gaps.begin(), gaps.end(),
              [](const Gap& a, const Gap& b) { return a.length > b.length; });
    for (std::size_t i = 0; i < gaps.size() && i < 5; ++i)
        std::printf("gap %.1f ms (window's thread ran %.1f ms) from %.3f s, %d rows\n",
                    gaps[i].length / 1e6, gaps[i].cpu / 1e6, gaps[i].start / 1e9, gaps[i].rows);

    if (screenshot) {
        list->setCurrentIndex(list->model()->index(0, 0));
        QApplication::processEvents();
        if (!window.grab().save(QString::fromLocal8Bit(screenshot))) return 1;
    }
    return 0;
}
