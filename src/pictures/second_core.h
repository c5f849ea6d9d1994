// A second thread that takes work off its owner when it can. The owner posts tasks, which are done
// one at a time in the order posted, each by whichever side claims it first: the thread, or the owner
// when it needs the result and finds the task unclaimed. A thread that is late, as a new thread can
// be by milliseconds in a virtual machine, or that never runs, so costs nothing but its start.
//
// Start it well before the work. It spins between tasks, since waking a sleeping thread costs more than
// a short task saves, but for a millisecond at most before it sleeps until the next post: spinning
// longer takes time from the owner whenever the two share a core. The owner waits on the thread the
// same way. It stops when the last reference goes; it is not waited for, and from then on touches
// nothing but its own state.
#pragma once

#include <cstddef>
#include <memory>

namespace quillmark {

class SecondCore {
public:
    // task(context, n) for task number n. A task cannot throw: one that did would leave its turn
    // claimed for ever.
    using Task = void (*)(void* context, size_t n) noexcept;

    // Without threaded, or when no thread can be had, every task is done by the owner in Await.
    explicit SecondCore(bool threaded = true);
    ~SecondCore();
    SecondCore(const SecondCore&) = delete;
    SecondCore& operator=(const SecondCore&) = delete;

    // Posts a task; returns its number (counted over the core's life). At most kQueue tasks may wait
    // undone: posting one more first awaits the oldest.
    size_t Post(Task task, void* context);
    // The number the next task posted will get.
    size_t Posted() const;
    // Returns once task n, posted, is done: by the thread, or here when nobody had claimed it.
    void Await(size_t n);
    // Drops the posted tasks nobody has begun; returns once none is being done. The owner calls it
    // before anything a task uses goes away.
    void Cancel();

    static constexpr size_t kQueue = 8;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Lets a test stop the thread at the points where a Cancel can meet its claim, see where a Cancel
// stands, and know when the thread has stopped; and a benchmark do without the thread.
namespace second_core_testing {
// Stopped: the thread has left its loop and does nothing more for its core.
enum class WorkerPoint { BeforeClaim, AfterClaim, Stopped };
// CancelMeetsClaim: a Cancel has dropped what nobody began and is about to wait for a claimed task.
enum class OwnerPoint { CancelMeetsClaim };
#ifdef QUILLMARK_TEST_HOOKS
// Tests only (not in a build without tests): pause(point) is called at each point by the cores made while it is set (on
// the thread for a WorkerPoint, in Cancel for an OwnerPoint); nullptr clears it for the cores made from then on.
void SetWorkerPause(void (*pause)(WorkerPoint));
void SetOwnerPause(void (*pause)(OwnerPoint));
// Cores made while set get no thread, as SecondCore(false) does: lets a benchmark set a whole
// operation with the thread beside the same without it.
void SetNoThread(bool noThread);
#endif
} // namespace second_core_testing

} // namespace quillmark
