#include "pictures/second_core.h"

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace quillmark {

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

#ifdef QUILLMARK_TEST_HOOKS
std::atomic<void (*)(second_core_testing::WorkerPoint)> gWorkerPause{nullptr};
std::atomic<void (*)(second_core_testing::OwnerPoint)> gOwnerPause{nullptr};
std::atomic<bool> gNoThread{false};
#endif

// How long either side spins on the other before it sleeps: long enough to bridge the gaps between a
// placement's runs or a save's pieces, which a wake-up would cost more than they save, short enough that
// a thread left waiting takes little from one it shares a core with.
constexpr auto kSpinFor = std::chrono::milliseconds(1);

// One wait's spinning: Again() pauses once and says true until the wait has spun for kSpinFor, and
// false from then on, when the caller is to sleep instead.
class Spin {
public:
    bool Again() {
        if (expired_) return false;
        // The clock is read every 256 pauses, and the first reading starts the count.
        if (++count_ % 256 == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (count_ == 256)
                until_ = now + kSpinFor;
            else if (now >= until_)
                return !(expired_ = true);
        }
        Pause();
        return true;
    }
    void Restart() {
        count_ = 0;
        expired_ = false;
    }

private:
    unsigned count_ = 0;
    bool expired_ = false;
    std::chrono::steady_clock::time_point until_{};
};

} // namespace

#ifdef QUILLMARK_TEST_HOOKS
namespace second_core_testing {
void SetWorkerPause(void (*pause)(WorkerPoint)) {
    gWorkerPause.store(pause, std::memory_order_release);
}
void SetOwnerPause(void (*pause)(OwnerPoint)) {
    gOwnerPause.store(pause, std::memory_order_release);
}
void SetNoThread(bool noThread) {
    gNoThread.store(noThread, std::memory_order_relaxed);
}
} // namespace second_core_testing
#endif

struct SecondCore::State {
    // Set in turn while a task is being done; the rest of turn is the number of tasks done.
    static constexpr size_t kBusy = size_t{1} << (8 * sizeof(size_t) - 1);

    std::atomic<size_t> turn{0}, posted{0}, signals{0};
    std::atomic<bool> stop{false};
    struct Entry {
        Task task = nullptr;
        void* context = nullptr;
    };
    // Entry n % kQueue is written before posted passes n, and not again before task n is done.
    std::array<Entry, kQueue> queue{};
    // The test hooks set when the core was made: a test's hooks never reach the thread of a core an
    // earlier test left behind.
#ifdef QUILLMARK_TEST_HOOKS
    void (*const workerPause)(second_core_testing::WorkerPoint) = gWorkerPause.load(std::memory_order_acquire);
    void (*const ownerPause)(second_core_testing::OwnerPoint) = gOwnerPause.load(std::memory_order_acquire);
#endif

    void WorkerAt([[maybe_unused]] second_core_testing::WorkerPoint point) const {
#ifdef QUILLMARK_TEST_HOOKS
        if (workerPause) workerPause(point);
#endif
    }
    void OwnerAt([[maybe_unused]] second_core_testing::OwnerPoint point) const {
#ifdef QUILLMARK_TEST_HOOKS
        if (ownerPause) ownerPause(point);
#endif
    }

    void Signal() {
        signals.fetch_add(1, std::memory_order_release);
        signals.notify_one();
    }

    // Does task n, claimed by the caller, and hands the turn on.
    void Do(size_t n) {
        const Entry e = queue[n % kQueue];
        e.task(e.context, n);
        turn.store(n + 1, std::memory_order_release);
        turn.notify_one();
    }

    // Claims task n when it is next and unclaimed.
    bool Claim(size_t n) {
        size_t t = n;
        return turn.compare_exchange_strong(t, n | kBusy, std::memory_order_seq_cst);
    }

    void Work() {
        using second_core_testing::WorkerPoint;
        Spin idle;
        while (!stop.load(std::memory_order_acquire)) {
            const size_t p = posted.load(std::memory_order_acquire);
            const size_t t = turn.load(std::memory_order_acquire);
            if (!(t & kBusy) && t < p) {
                WorkerAt(WorkerPoint::BeforeClaim);
                if (!Claim(t)) continue;
                WorkerAt(WorkerPoint::AfterClaim);
                // A Cancel between the two loads and the claim leaves t unposted again: give it back,
                // and wake a Cancel that sleeps until the task is no longer claimed.
                if (posted.load(std::memory_order_seq_cst) <= t) {
                    turn.store(t, std::memory_order_release);
                    turn.notify_all();
                    continue;
                }
                Do(t);
                idle.Restart();
                continue;
            }
            if (!idle.Again()) {
                // The counts are read again after signals, so that a post after them changes signals and
                // the wait returns at once.
                const size_t seen = signals.load(std::memory_order_acquire);
                const size_t p2 = posted.load(std::memory_order_acquire);
                const size_t t2 = turn.load(std::memory_order_acquire);
                if (!stop.load(std::memory_order_acquire) && ((t2 & kBusy) || t2 >= p2))
                    signals.wait(seen, std::memory_order_acquire);
                idle.Restart();
            }
        }
        WorkerAt(WorkerPoint::Stopped);
    }
};

SecondCore::SecondCore(bool threaded) : state_(std::make_shared<State>()) {
#ifdef QUILLMARK_TEST_HOOKS
    if (gNoThread.load(std::memory_order_relaxed)) return;
#endif
    if (!threaded) return;
    try {
        std::thread([state = state_] { state->Work(); }).detach();
    } catch (const std::exception&) {
        // No thread to be had (no resources, or no memory for it): the owner does every task itself.
    }
}

SecondCore::~SecondCore() {
    Cancel();
    state_->stop.store(true, std::memory_order_release);
    state_->Signal();
}

size_t SecondCore::Post(Task task, void* context) {
    State& s = *state_;
    const size_t n = s.posted.load(std::memory_order_relaxed);
    if (n >= kQueue) Await(n - kQueue);
    s.queue[n % kQueue] = {task, context};
    s.posted.store(n + 1, std::memory_order_release);
    s.Signal();
    return n;
}

size_t SecondCore::Posted() const {
    return state_->posted.load(std::memory_order_relaxed);
}

void SecondCore::Await(size_t n) {
    State& s = *state_;
    Spin spin;
    for (;;) {
        const size_t t = s.turn.load(std::memory_order_acquire);
        if ((t & ~State::kBusy) > n) return;
        if (!(t & State::kBusy)) {
            // Tasks before n are the owner's to await first; n itself is done here when unclaimed.
            if (s.Claim(t)) s.Do(t);
            continue;
        }
        // The thread's task is long, or the thread was taken off its core.
        if (!spin.Again()) s.turn.wait(t, std::memory_order_acquire);
    }
}

void SecondCore::Cancel() {
    State& s = *state_;
    Spin spin;
    for (bool metClaim = false;;) {
        const size_t t = s.turn.load(std::memory_order_seq_cst);
        const size_t done = t & ~State::kBusy;
        // Nothing after what is done may be begun: the thread checks this count after every claim, so a
        // task it claimed before this store shows up in turn and is waited for if it saw the count
        // before, or is given back if after. Counting a claimed task as posted here would let a claim
        // made on a stale count, after an earlier Cancel dropped that task, run it once its context
        // is gone.
        s.posted.store(done, std::memory_order_seq_cst);
        if (t & State::kBusy) {
            if (!metClaim) s.OwnerAt(second_core_testing::OwnerPoint::CancelMeetsClaim);
            metClaim = true;
            if (!spin.Again()) s.turn.wait(t, std::memory_order_acquire);
        } else if (s.turn.load(std::memory_order_seq_cst) == t) {
            return;
        }
    }
}

} // namespace quillmark
