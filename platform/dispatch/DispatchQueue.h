// Dispatch queues: serial and concurrent queues with labels, the global queues by quality of
// service, and the main queue that a run loop drains on the main thread. Work runs on a shared
// pool of threads that grows when every thread is busy (a task may block waiting for another
// queue, as writers do), so queues never starve each other. platform/dispatch.
#pragma once

#include <chrono>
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

    // Runs work later on this queue; returns at once. Thread-safe.
    virtual void async(DispatchWork work) = 0;
    // Runs work on this queue and returns when it has run. Calling it from the queue itself
    // deadlocks, as on every dispatch system: don't.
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
