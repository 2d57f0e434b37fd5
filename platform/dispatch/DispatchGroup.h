// Dispatch groups: count outstanding work with enter/leave, then notify a queue or wait once
// every entered piece has left. platform/dispatch; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace korvane {

class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
public:
    static std::shared_ptr<DispatchGroup> make();

    void enter();
    // Every leave must match an enter; an unmatched leave is a programming error and stops the process.
    void leave();
    // Runs work on the queue once the count is zero (at once when it already is).
    void notify(const DispatchQueuePtr& queue, DispatchWork work);
    // Blocks until the count is zero or the timeout passes; answers whether it reached zero. The
    // wait is a BlockingRegion.
    bool wait(std::chrono::milliseconds timeout);
    // enter, run work on the queue, leave (also when the work is dropped at exit).
    void async(const DispatchQueuePtr& queue, DispatchWork work);

private:
    DispatchGroup() = default;

    std::mutex m_mutex;
    std::condition_variable m_zero;
    long m_count = 0;
    std::vector<std::pair<DispatchQueuePtr, DispatchWork>> m_notifications;
};

}  // namespace korvane
