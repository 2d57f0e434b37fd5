// Dispatch queues: serial and concurrent queues with labels, the global queues by quality of
// service, and the main queue that a run loop drains on the main thread. platform/dispatch.
//
// How work runs, and how the process ends with work still queued (the one policy for every
// thread and shared object of the process):
//
// - Threads. Queue work runs on one pool of threads. At most Dispatch::workerLimit() threads (the
//   core count, at least two) run unblocked work at once; a burst of short tasks waits in the pool
//   instead of starting threads. A task that waits for other queued work marks the wait with a
//   BlockingRegion; while it waits it does not count against the limit, so the pool may start a
//   thread for the work it waits on. DispatchQueue::sync and DispatchGroup::wait mark their waits
//   themselves. The pool never holds more than Dispatch::workerHardLimit() threads: past that,
//   queued work waits for a thread to come free. Threads left idle for a while end.
// - Exit. When the process exits (main returns or exit() is called), the pool stops taking work:
//   tasks not yet started are dropped (their captured state is released, and a sync() or a group
//   wait for them returns), delayed work is dropped, and the threads are joined once their running
//   task ends. A task still running after a grace period is reported on stderr and left behind.
//   Main-queue tasks that no run loop drained are not run.
// - Jobs. A task queued while a job is current belongs to it (DispatchJob.h): a task of a job that
//   runs out of memory fails the job, never the process. A task of no job that does is dropped with
//   a line on stderr.
// - Shared objects. Every process-wide service reached through a static accessor (`shared()`,
//   `standard()`, `installations()`, `remoteConfig()`, `defaultManager()`, `Bundle::main()`, the
//   console's sink, the queues below) is made on first use and never destroyed, so a task that
//   captured one may run at any time up to exit. Their accessors hold them as
//   `static auto* x = new X(...)`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace korvane {

enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };

class DispatchQueue;
using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;
using DispatchWork = std::function<void()>;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Serial, Concurrent };

    // A new queue. Serial queues run one task at a time in submission order.
    static DispatchQueuePtr make(std::string label, Kind kind = Kind::Serial,
                                 QualityOfService qos = QualityOfService::Default);
    // The main queue: its tasks run on the main thread, in order, whenever MainRunLoop drains it.
    static DispatchQueuePtr main();
    // The concurrent global queue for a quality of service. Made once, kept for the process.
    static DispatchQueuePtr global(QualityOfService qos = QualityOfService::Default);

    virtual ~DispatchQueue() = default;

    // Runs work later on this queue; returns at once. Thread-safe. Dropped once the process exits.
    virtual void async(DispatchWork work) = 0;
    // Runs work on this queue and returns when it has run (or was dropped at exit). The wait is a
    // BlockingRegion. Calling it from the queue itself deadlocks, as on every dispatch system: don't.
    void sync(const DispatchWork& work);
    // Runs work on this queue once `delay` has passed.
    void asyncAfter(std::chrono::milliseconds delay, DispatchWork work);

    const std::string& label() const { return m_label; }
    QualityOfService qualityOfService() const { return m_qos; }

    // True on the main thread (the thread that started the process).
    static bool isMainThread();
    // The label of the queue whose task is running on this thread; empty outside any queue.
    static std::string currentLabel();

protected:
    DispatchQueue(std::string label, QualityOfService qos) : m_label(std::move(label)), m_qos(qos) {}

    // Runs one task with this queue marked as the current one on the calling thread.
    void runMarked(const DispatchWork& work) const;

private:
    std::string m_label;
    QualityOfService m_qos;
};

// Marks, for its lifetime, that the calling task waits for work queued elsewhere (another queue,
// the main queue, a writer's input). On a pool thread the wait stops counting against
// Dispatch::workerLimit(), so the work waited for can get a thread; elsewhere, and when nested, it
// does nothing. Keep it to the wait itself: the code inside it is not limited.
class BlockingRegion {
public:
    BlockingRegion();
    ~BlockingRegion();
    BlockingRegion(const BlockingRegion&) = delete;
    BlockingRegion& operator=(const BlockingRegion&) = delete;

private:
    bool m_counted;
};

namespace Dispatch {

// How many pool threads run unblocked work at once: the core count, at least two.
std::size_t workerLimit();
// The most threads the pool ever holds, blocked ones included.
std::size_t workerHardLimit();
// The pool's threads at this moment, idle ones included (diagnostics and tests).
std::size_t workerThreadCount();

// Waits until no dispatched work is left to run soon: nothing queued or running on the pool (every
// serial, concurrent and global queue), no delayed work due before the timeout ends and, when
// called on the main thread, nothing on the main queue, which it drains meanwhile. Work started
// by a thread outside the queues is not seen. Answers false when the timeout passes first.
// Called from a queue's task, it waits at least for that task, so it times out: don't.
bool waitUntilIdle(std::chrono::milliseconds timeout);

}  // namespace Dispatch

// Drives the main queue. The CLI and tests run it on the main thread; the GUI installs a wake
// handler that schedules drainPending() on its own event loop instead.
namespace MainRunLoop {

// Runs main-queue tasks until stop() is called.
void run();
// Runs main-queue tasks until `done` answers true (checked after each task and on wake-ups) or
// the timeout passes. Answers whether `done` became true.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the tasks queued so far and returns how many ran. Main thread only.
std::size_t drainPending();
// Makes run() return. Thread-safe.
void stop();
// Called (on any thread) each time a task is queued on the main queue. Empty to remove.
void setWakeHandler(std::function<void()> handler);

}  // namespace MainRunLoop

}  // namespace korvane
