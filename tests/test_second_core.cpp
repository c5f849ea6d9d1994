#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "hiding/second_core.h"

namespace quillmark {
namespace {

// Each task notes its number; tasks run one at a time, so the list needs no lock of its own.
struct Log {
    std::vector<size_t> done;
    std::chrono::microseconds busy{0};
    static void Note(void* context, size_t n) noexcept {
        auto& log = *static_cast<Log*>(context);
        if (log.busy.count() > 0) std::this_thread::sleep_for(log.busy);
        log.done.push_back(n);
    }
};

TEST(SecondCore, EveryTaskRunsOnceInTheOrderPosted) {
    // With and without a thread, awaiting every task, every fourth, and only the last.
    for (const bool threaded : {false, true}) {
        for (const size_t every : {size_t{1}, size_t{4}, size_t{1000}}) {
            SCOPED_TRACE(testing::Message() << "threaded " << threaded << ", awaiting every " << every);
            SecondCore core(threaded);
            Log log;
            size_t last = 0;
            for (size_t k = 0; k < 1000; ++k) {
                last = core.Post(&Log::Note, &log);
                EXPECT_EQ(last, k);
                if ((k + 1) % every == 0) core.Await(last);
            }
            core.Await(last);
            ASSERT_EQ(log.done.size(), 1000u);
            for (size_t k = 0; k < log.done.size(); ++k)
                ASSERT_EQ(log.done[k], k);
            EXPECT_EQ(core.Posted(), 1000u);
        }
    }
}

TEST(SecondCore, CancelLeavesNothingRunningAndDropsTheRest) {
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        SecondCore core(threaded);
        Log log;
        log.busy = std::chrono::microseconds(2000);
        for (size_t k = 0; k < 6; ++k)
            core.Post(&Log::Note, &log);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        core.Cancel();
        const std::vector<size_t> seen = log.done;
        // What ran is a beginning of what was posted; nothing runs after Cancel returns.
        for (size_t k = 0; k < seen.size(); ++k)
            EXPECT_EQ(seen[k], k);
        EXPECT_LT(seen.size(), 6u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(log.done, seen);
        // The numbers go on from the dropped ones, and a task posted now runs.
        log.busy = {};
        const size_t next = core.Post(&Log::Note, &log);
        EXPECT_EQ(next, seen.size());
        core.Await(next);
        ASSERT_EQ(log.done.size(), seen.size() + 1);
        EXPECT_EQ(log.done.back(), next);
    }
}

TEST(SecondCore, GoingAwayWithTasksPostedRunsNoneOfThemLater) {
    Log log;
    log.busy = std::chrono::microseconds(1000);
    {
        SecondCore core;
        for (size_t k = 0; k < 8; ++k)
            core.Post(&Log::Note, &log);
    }
    const size_t seen = log.done.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.done.size(), seen);
}

// Holds the thread at each point a Cancel can meet its claim, until the test lets it go on.
std::atomic<int> gArrivedAt{-1}, gReleasedTo{-1};
void HoldWorker(second_core_testing::WorkerPoint point) {
    const int at = static_cast<int>(point);
    gArrivedAt.store(at);
    while (gReleasedTo.load() < at)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}
void WaitForWorkerAt(int at) {
    while (gArrivedAt.load() != at)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

TEST(SecondCore, AClaimOnAStaleCountNeverRunsATaskDroppedBeforeIt) {
    // The thread reads the counts, and only then claims: a Cancel in between (as when a save stops
    // early) drops the task, whose context then goes. Going away cancels again while that late claim
    // is still unchecked; the claim must be given back, not the task run.
    struct Context {
        std::atomic<bool> alive{true};
        std::atomic<int> ranAfterItWent{0};
        static void Run(void* c, size_t) noexcept {
            auto& context = *static_cast<Context*>(c);
            if (!context.alive) ++context.ranAfterItWent;
        }
    } context;
    auto core = std::make_unique<SecondCore>();
    core->Await(core->Post(&Context::Run, &context));
    gArrivedAt = -1;
    gReleasedTo = -1;
    second_core_testing::SetWorkerPause(&HoldWorker);

    core->Post(&Context::Run, &context);
    WaitForWorkerAt(0); // counts read, not yet claimed
    core->Cancel();
    context.alive = false;
    gReleasedTo = 0;
    WaitForWorkerAt(1); // claimed, not yet checked
    std::thread goAway([&] { core.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // for its Cancel to begin
    gReleasedTo = 1;
    goAway.join();
    second_core_testing::SetWorkerPause(nullptr);
    EXPECT_EQ(context.ranAfterItWent.load(), 0);
}

} // namespace
} // namespace quillmark
