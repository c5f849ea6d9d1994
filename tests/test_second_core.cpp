#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/second_core.h"

namespace quillmark {
namespace {

// Each task notes its number; tasks run one at a time, so the list needs no lock of its own.
struct Log {
    std::vector<size_t> done;
    std::chrono::microseconds busy{0};
    static void Note(void* context, size_t n) {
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

} // namespace
} // namespace quillmark
