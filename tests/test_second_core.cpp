#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "pictures/second_core.h"

namespace quillmark {
namespace {

using second_core_testing::OwnerPoint;
using second_core_testing::WorkerPoint;

// Each task notes its number and the thread that did it; tasks run one at a time, so the lists need no
// lock of their own.
struct Log {
    std::vector<size_t> done;
    std::vector<std::thread::id> by;
    static void Note(void* context, size_t n) noexcept {
        auto& log = *static_cast<Log*>(context);
        log.done.push_back(n);
        log.by.push_back(std::this_thread::get_id());
    }
};

std::vector<size_t> UpTo(size_t n) {
    std::vector<size_t> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = k;
    return v;
}

// Set before a core is made, it stops that core's thread at each claim point it reaches, in turn, until
// the test lets it past; it also tells when a Cancel meets a claim and when the thread has stopped, so
// that a test can order the two sides without sleeping. Without hold, the thread is never stopped.
class Gate {
public:
    explicit Gate(bool hold) {
        holding = hold;
        arrivals = 0;
        released = 0;
        cancelMet = false;
        stopped = false;
        second_core_testing::SetWorkerPause(&At);
        second_core_testing::SetOwnerPause(&Met);
    }
    ~Gate() {
        second_core_testing::SetWorkerPause(nullptr);
        second_core_testing::SetOwnerPause(nullptr);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Waits until the thread stands at its k-th point (counted from 1), and says which point that is.
    static WorkerPoint Arrival(int k) {
        WaitFor(arrivals, [k](int a) { return a >= k; });
        return points[static_cast<size_t>(k - 1)];
    }
    // Lets the thread past its points up to the k-th.
    static void Release(int k) {
        released = k;
        released.notify_all();
    }
    static void ReleaseAll() { Release(INT_MAX); }
    static void AwaitCancelMeetsClaim() {
        WaitFor(cancelMet, [](bool met) { return met; });
    }
    // After the core has gone: returns once its thread does nothing more.
    static void AwaitStopped() {
        WaitFor(stopped, [](bool s) { return s; });
    }

private:
    static inline std::atomic<bool> holding{false}, cancelMet{false}, stopped{false};
    static inline std::atomic<int> arrivals{0}, released{0};
    static inline std::array<WorkerPoint, 32> points{};

    template <class T, class Done> static void WaitFor(std::atomic<T>& value, Done done) {
        for (T v = value.load(); !done(v); v = value.load())
            value.wait(v);
    }

    static void At(WorkerPoint point) {
        if (point == WorkerPoint::Stopped) {
            stopped = true;
            stopped.notify_all();
            return;
        }
        if (!holding) return;
        const int k = arrivals.load() + 1; // only the core's one thread comes here
        points[static_cast<size_t>(k - 1) % points.size()] = point;
        arrivals = k;
        arrivals.notify_all();
        WaitFor(released, [k](int r) { return r >= k; });
    }
    static void Met(OwnerPoint) {
        cancelMet = true;
        cancelMet.notify_all();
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

TEST(SecondCore, ALateThreadLeavesTheTasksToTheOwner) {
    // The thread has seen task 0 but not claimed it: the owner does it when the queue is full, and the
    // rest when it awaits them; the late claim then fails and the thread does nothing.
    Gate gate(true);
    auto core = std::make_unique<SecondCore>();
    Log log;
    for (size_t k = 0; k < SecondCore::kQueue; ++k)
        core->Post(&Log::Note, &log);
    EXPECT_EQ(gate.Arrival(1), WorkerPoint::BeforeClaim);
    EXPECT_TRUE(log.done.empty());
    const size_t last = core->Post(&Log::Note, &log); // one more than the queue holds
    EXPECT_EQ(log.done, UpTo(1));
    core->Await(last);
    EXPECT_EQ(log.done, UpTo(SecondCore::kQueue + 1));
    gate.ReleaseAll();
    core.reset();
    gate.AwaitStopped();
    EXPECT_EQ(log.done, UpTo(SecondCore::kQueue + 1));
    for (const std::thread::id by : log.by)
        EXPECT_EQ(by, std::this_thread::get_id());
}

TEST(SecondCore, CancelWaitsForTheTaskRunningAndDropsTheRest) {
    // Task 0, on the thread, runs on until a Cancel has begun; nothing after it may run.
    struct Context {
        explicit Context(SecondCore& c) : core(c) {}
        SecondCore& core;
        Log log;
        std::atomic<bool> started{false};
        static void Run(void* c, size_t n) noexcept {
            auto& context = *static_cast<Context*>(c);
            if (n == 0) {
                context.started = true;
                context.started.notify_all();
                while (context.core.Posted() > 1)
                    std::this_thread::yield();
            }
            Log::Note(&context.log, n);
        }
    };
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        Gate gate(false);
        auto core = std::make_unique<SecondCore>(threaded);
        Context context(*core);
        for (size_t k = 0; k < 6; ++k)
            core->Post(&Context::Run, &context);
        if (threaded)
            for (bool s = context.started; !s; s = context.started)
                context.started.wait(s);
        core->Cancel();
        // Without a thread nothing had begun; with one, task 0 had, and was waited for.
        const std::vector<size_t> seen = UpTo(threaded ? 1 : 0);
        EXPECT_EQ(context.log.done, seen);
        // The numbers go on from the dropped ones, and a task posted now runs.
        const size_t next = core->Post(&Context::Run, &context);
        EXPECT_EQ(next, seen.size());
        core->Await(next);
        EXPECT_EQ(context.log.done, UpTo(seen.size() + 1));
        // Nor does a dropped task run once the thread is gone.
        core.reset();
        if (threaded) gate.AwaitStopped();
        EXPECT_EQ(context.log.done, UpTo(seen.size() + 1));
    }
}

TEST(SecondCore, GoingAwayWithTasksPostedRunsNoneOfThemLater) {
    // The core goes while its thread, task 0 done, has read the counts for task 1 and not yet claimed
    // it: the claim it then makes must find the task dropped.
    Gate gate(true);
    auto core = std::make_unique<SecondCore>();
    Log log;
    for (size_t k = 0; k < SecondCore::kQueue; ++k)
        core->Post(&Log::Note, &log);
    EXPECT_EQ(gate.Arrival(1), WorkerPoint::BeforeClaim);
    gate.Release(1);
    EXPECT_EQ(gate.Arrival(2), WorkerPoint::AfterClaim);
    gate.Release(2);
    EXPECT_EQ(gate.Arrival(3), WorkerPoint::BeforeClaim);
    EXPECT_EQ(log.done, UpTo(1));
    core.reset();
    gate.ReleaseAll();
    gate.AwaitStopped();
    EXPECT_EQ(log.done, UpTo(1));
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
    Gate gate(true);
    auto core = std::make_unique<SecondCore>();
    core->Post(&Context::Run, &context);
    EXPECT_EQ(gate.Arrival(1), WorkerPoint::BeforeClaim); // counts read, not yet claimed
    core->Cancel();
    context.alive = false;
    gate.Release(1);
    EXPECT_EQ(gate.Arrival(2), WorkerPoint::AfterClaim); // claimed, not yet checked
    std::thread goAway([&] { core.reset(); });
    gate.AwaitCancelMeetsClaim(); // its Cancel has set the count and waits for the claim
    gate.ReleaseAll();
    goAway.join();
    gate.AwaitStopped();
    EXPECT_EQ(context.ranAfterItWent.load(), 0);
}

} // namespace
} // namespace quillmark
