// The history tab and the block-event timer.
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <thread>

#include "ConsoleTestSupport.h"
#include "console/BlocksChart.h"
#include "console/SidePages.h"
#include "store/GX_ConfigReg.h"

namespace gx::test {
namespace {

// Cell gives an empty string for a cell that has no item. BlockOnWorker queues the event under
// services.lock, then runs the hook on its own thread and joins it, so the hook has finished
// before the test goes on.
class ConsoleHistoryTest : public ConsoleTest {
  protected:
    static QString Cell(QTableWidget* grid, int row, int column) {
        QTableWidgetItem* item = grid->item(row, column);
        return item == nullptr ? QString() : item->text();
    }

    // A block as the engine reports it: queued, then the hook runs on a worker thread.
    void BlockOnWorker(const std::string& url, const std::string& reason) {
        {
            std::lock_guard guard(services.lock);
            services.pendingBlocks.push_back(BlockEvent{url, reason, "/usr/bin/wget", 99});
        }
        ASSERT_NE(services.hook, nullptr);
        // The hook is run away from the GUI thread, as the engine runs it.
        std::thread worker(services.hook);
        worker.join();
    }
};

// 59 plain entries, one whose address holds "|" and one with a Windows-1252 byte make 61 rows.
TEST_F(ConsoleHistoryTest, TheTabListsEveryEntryEachTimeItIsShown) {
    for (int i = 0; i < 59; ++i) {
        services.logEntries.push_back("07/02/2024 14:05:" + std::to_string(10 + i) +
                                      "|bad.example/" + std::to_string(i) + "|Site malveillant");
    }
    // The grid splits at each "|", unlike the chart's counting, which takes the last field: this
    // row shows "pipe.example/a" as the address and "b" as the reason.
    services.logEntries.push_back("07/02/2024 15:00:00|pipe.example/a|b|Site adulte");
    // The byte must come out as "é" in the grid, as the expectation below checks.
    services.logEntries.push_back("08/02/2024|caf\xE9.example/|Site malveillant");  // Windows-1252
    auto console = CreatedConsole();
    console->CoolTray2DblClick();
    auto* grid = Child<QTableWidget>(*console, "TabHistoriqueAlertes");

    console->Pages()->TabButton(2)->click();

    ASSERT_EQ(grid->rowCount(), 61);
    EXPECT_EQ(Cell(grid, 0, 0), "07/02/2024 14:05:10");
    EXPECT_EQ(Cell(grid, 0, 1), "bad.example/0");
    EXPECT_EQ(Cell(grid, 0, 2), "Site malveillant");
    EXPECT_EQ(Cell(grid, 58, 1), "bad.example/58");
    EXPECT_EQ(Cell(grid, 59, 1), "pipe.example/a");
    EXPECT_EQ(Cell(grid, 59, 2), "b");
    EXPECT_EQ(Cell(grid, 60, 0), "08/02/2024");
    EXPECT_EQ(Cell(grid, 60, 1), QString::fromUtf8("café.example/"));
    EXPECT_EQ(grid->item(59, 1)->textAlignment(), Qt::AlignCenter);
    EXPECT_EQ(grid->horizontalHeader()->defaultAlignment(), Qt::AlignCenter);
    EXPECT_EQ(grid->columnWidth(0), 120);
    EXPECT_EQ(grid->columnWidth(1), 230);
    EXPECT_EQ(grid->columnWidth(2), 75);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Shown again after a new entry: refilled; back to few entries: never under 49 rows.
    services.logEntries.resize(2);
    services.logEntries.push_back("09/02/2024 10:00:00|new.example/|Site malveillant");
    console->Pages()->TabButton(0)->click();
    console->Pages()->TabButton(2)->click();
    EXPECT_EQ(grid->rowCount(), 49);
    EXPECT_EQ(Cell(grid, 2, 1), "new.example/");
    EXPECT_EQ(Cell(grid, 3, 1), "");

    // Hidden in the tray with the tab selected, and opened again: refilled too.
    services.logEntries.push_back("09/02/2024 10:00:01|later.example/|Site malveillant");
    // Closing hides the console in the tray. Double-clicking reopens it with the history tab still
    // selected, and the grid is filled again.
    console->close();
    console->CoolTray2DblClick();
    EXPECT_EQ(Cell(grid, 3, 1), "later.example/");
}

// The chart above the list: the blocks of the last 30 days, per day and reason, from the very
// entries the list shows.
TEST_F(ConsoleHistoryTest, TheChartDrawsTheLastThirtyDaysBlocksPerDayAndReason) {
    // Formats 10:00 local time on the day `back` days ago in the user's format, normalised by
    // mktime as the counting code does.
    const auto daysAgo = [](int back) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        local.tm_mday -= back;
        local.tm_hour = 10;
        local.tm_isdst = -1;
        std::mktime(&local);
        return FormatLogDateTime(local, UserDateTimeFormat());
    };
    // Today holds two malicious blocks and one adult block, yesterday one adult block, 29 days ago
    // one malicious block, and 30 days ago one adult block that lies outside the window.
    services.logEntries = {
        daysAgo(0) + "|a.example/|Site malveillant",  daysAgo(0) + "|b.example/|Site malveillant",
        daysAgo(0) + "|c.example/|Site adulte",       daysAgo(1) + "|d.example/|Site adulte",
        daysAgo(29) + "|e.example/|Site malveillant", daysAgo(30) + "|f.example/|Site adulte",
    };
    auto console = CreatedConsole();
    console->CoolTray2DblClick();
    console->Pages()->TabButton(2)->click();

    auto* chart = Child<BlocksChart>(*console, "BlocksChart");
    const auto drawn = chart->Drawn();
    // Series are alphabetical, so "Site adulte" comes first. Each series has 30 values, and index
    // 29 is today.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].first, "Site adulte");
    EXPECT_EQ(drawn[1].first, "Site malveillant");
    ASSERT_EQ(drawn[0].second.size(), 30u);
    EXPECT_EQ(drawn[0].second[29], 1);  // today
    EXPECT_EQ(drawn[0].second[28], 1);  // yesterday
    EXPECT_EQ(drawn[1].second[29], 2);
    EXPECT_EQ(drawn[1].second[0], 1);  // 29 days ago: the first day drawn
    int adult = 0;
    for (const int count : drawn[0].second) {
        adult += count;
    }
    EXPECT_EQ(adult, 2);  // 30 days ago is not drawn
    EXPECT_TRUE(chart->isVisible());
}

TEST_F(ConsoleHistoryTest, ABurstOfBlocksBeforeTheTickMakesOneEntryEachInOrder) {
    auto console = CreatedConsole();
    QTimer* timer = console->TimerUpDateEventLogTimer();
    EXPECT_EQ(timer->interval(), 5000);

    BlockOnWorker("one.example/", "Site malveillant");
    ASSERT_TRUE(SpinUntil([&] { return timer->isActive(); }));
    // A predicate that never holds turns SpinUntil into a 700 ms wait.
    SpinUntil([] { return false; }, 700);
    const int remainingAfterFirst = timer->remainingTime();
    BlockOnWorker("two.example/", "Site adulte");
    SpinUntil([] { return false; }, 700);
    BlockOnWorker("three.example/x", "URL de test (sans danger)");
    SpinUntil([] { return false; }, 50);
    // The later blocks did not restart the countdown.
    EXPECT_LT(timer->remainingTime(), remainingAfterFirst);
    EXPECT_TRUE(services.logEntries.empty());

    // Waits up to 15 s for the 5 s tick, then briefly so that all three entries are written.
    ASSERT_TRUE(SpinUntil([&] { return !services.logEntries.empty(); }, 15000));
    SpinUntil([] { return false; }, 200);
    EXPECT_EQ(services.logEntries, (std::vector<std::string>{
                                       "date|one.example/|Site malveillant",
                                       "date|two.example/|Site adulte",
                                       "date|three.example/x|URL de test (sans danger)",
                                   }));
    // The timer stops after writing; it is not periodic.
    EXPECT_FALSE(timer->isActive());

    // A block after the tick arms the timer again.
    BlockOnWorker("four.example/", "Site malveillant");
    ASSERT_TRUE(SpinUntil([&] { return timer->isActive(); }));
}

TEST_F(ConsoleHistoryTest, AnEntryStillWaitingAtTheEndIsRecordedNotLost) {
    auto console = CreatedConsole();
    console->FlushPendingHistory();
    EXPECT_TRUE(services.logEntries.empty());  // nothing waiting, nothing written

    BlockOnWorker("late.example/", "Site malveillant");
    ASSERT_TRUE(SpinUntil([&] { return console->TimerUpDateEventLogTimer()->isActive(); }));
    // Flushing writes the waiting entry at once and stops the timer, without waiting for the tick.
    console->FlushPendingHistory();
    EXPECT_EQ(services.logEntries, std::vector<std::string>{"date|late.example/|Site malveillant"});
    EXPECT_FALSE(console->TimerUpDateEventLogTimer()->isActive());
}

TEST_F(ConsoleHistoryTest, TheHookIsRemovedWhenTheConsoleGoesAway) {
    {
        auto console = CreatedConsole();
        EXPECT_NE(services.hook, nullptr);
        EXPECT_NE(services.alertHook, nullptr);
    }
    EXPECT_EQ(services.hook, nullptr);
    EXPECT_EQ(services.alertHook, nullptr);
    // A late block from the engine reaches no console and does no harm.
    TFormGardalix::ArmBlockTimerFromWorker();
    TFormGardalix::AlertFromWorker(BlockEvent{"bad.example/", "Site malveillant", "/usr/bin/x", 1});
    QApplication::processEvents();
}

}  // namespace
}  // namespace gx::test
