#include "platform/second_core.h"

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

std::atomic<void (*)(second_core_testing::WorkerPoint)> gWorkerPause{nullptr};
std::atomic<bool> gNoThread{false};

void PauseHere(second_core_testing::WorkerPoint point) {
    if (const auto pause = gWorkerPause.load(std::memory_order_acquire)) pause(point);
}

} // namespace

namespace second_core_testing {
void SetWorkerPause(void (*pause)(WorkerPoint)) {
    gWorkerPause.store(pause, std::memory_order_release);
}
void SetNoThread(bool noThread) {
    gNoThread.store(noThread, std::memory_order_relaxed);
}
} // namespace second_core_testing

struct SecondCore::State {
    // Set in turn while a task is being done; the rest of turn is the number of tasks done.
    static constexpr size_t kBusy = size_t{1} << (8 * sizeof(size_t) - 1);
    // How long the thread spins with nothing to do before it sleeps.
    static constexpr auto kSpinFor = std::chrono::milliseconds(50);

    std::atomic<size_t> turn{0}, posted{0}, signals{0};
    std::atomic<bool> stop{false};
    struct Entry {
        Task task = nullptr;
        void* context = nullptr;
    };
    // Entry n % kQueue is written before posted passes n, and not again before task n is done.
    std::array<Entry, kQueue> queue{};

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
        auto idleSince = std::chrono::steady_clock::now();
        for (unsigned spin = 0; !stop.load(std::memory_order_acquire); ++spin) {
            const size_t p = posted.load(std::memory_order_acquire);
            const size_t t = turn.load(std::memory_order_acquire);
            if (!(t & kBusy) && t < p) {
                PauseHere(second_core_testing::WorkerPoint::BeforeClaim);
                if (!Claim(t)) continue;
                PauseHere(second_core_testing::WorkerPoint::AfterClaim);
                // A Cancel between the two loads and the claim leaves t unposted again: give it back,
                // and wake a Cancel that sleeps until the task is no longer claimed.
                if (posted.load(std::memory_order_seq_cst) <= t) {
                    turn.store(t, std::memory_order_release);
                    turn.notify_all();
                    continue;
                }
                Do(t);
                spin = 0;
                idleSince = std::chrono::steady_clock::now();
                continue;
            }
            if (spin % 1024 == 1023 && std::chrono::steady_clock::now() - idleSince > kSpinFor) {
                const size_t seen = signals.load(std::memory_order_acquire);
                if (!stop.load(std::memory_order_acquire) && posted.load(std::memory_order_acquire) == p)
                    signals.wait(seen, std::memory_order_acquire);
                idleSince = std::chrono::steady_clock::now();
            }
            Pause();
        }
    }
};

SecondCore::SecondCore(bool threaded) : state_(std::make_shared<State>()) {
    if (!threaded || gNoThread.load(std::memory_order_relaxed)) return;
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
    for (unsigned spin = 0;; ++spin) {
        const size_t t = s.turn.load(std::memory_order_acquire);
        if ((t & ~State::kBusy) > n) return;
        if (!(t & State::kBusy)) {
            // Tasks before n are the owner's to await first; n itself is done here when unclaimed.
            if (s.Claim(t)) s.Do(t);
            continue;
        }
        if (spin > 20000)
            s.turn.wait(t, std::memory_order_acquire); // the thread was taken off its core
        else
            Pause();
    }
}

void SecondCore::Cancel() {
    State& s = *state_;
    for (unsigned spin = 0;; ++spin) {
        const size_t t = s.turn.load(std::memory_order_seq_cst);
        const size_t done = t & ~State::kBusy;
        // Nothing after what is done may be begun: the thread checks this count after every claim, so a
        // task it claimed before this store shows up in turn and is waited for if it saw the count
        // before, or is given back if after. Counting a claimed task as posted here would let a claim
        // made on a stale count, after an earlier Cancel dropped that task, run it once its context
        // is gone.
        s.posted.store(done, std::memory_order_seq_cst);
        if (t & State::kBusy) {
            if (spin > 20000)
                s.turn.wait(t, std::memory_order_acquire);
            else
                Pause();
        } else if (s.turn.load(std::memory_order_seq_cst) == t) {
            return;
        }
    }
}

} // namespace quillmark
