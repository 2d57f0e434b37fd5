#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/DispatchJob.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

std::shared_ptr<DispatchGroup> DispatchGroup::make() {
    return std::shared_ptr<DispatchGroup>(new DispatchGroup());
}

void DispatchGroup::enter() {
    std::lock_guard lock(m_mutex);
    ++m_count;
}

void DispatchGroup::leave() {
    std::lock_guard lock(m_mutex);
    if (m_count == 0) {
        std::fputs("DispatchGroup: leave() without a matching enter()\n", stderr);
        std::abort();
    }
    if (--m_count > 0) {
        return;
    }
    // Queued before waiters are released, so whoever returns from wait() finds the
    // notifications already on their queues. Each carries the job of whoever registered it, not
    // the one of the task that happens to leave last.
    DispatchJob::Outside outside;
    for (auto& [queue, work] : m_notifications) {
        queue->async(std::move(work));
    }
    m_notifications.clear();
    // Still under the lock: a waiter cannot return from wait(), and then destroy the group, before
    // this call is done with the condition variable.
    m_zero.notify_all();
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, DispatchWork work) {
    {
        std::lock_guard lock(m_mutex);
        if (m_count > 0) {
            m_notifications.emplace_back(queue, DispatchJob::carryingCurrent(std::move(work)));
            return;
        }
    }
    queue->async(std::move(work));
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) {
    BlockingRegion blocking;
    std::unique_lock lock(m_mutex);
    return m_zero.wait_for(lock, timeout, [this] { return m_count == 0; });
}

void DispatchGroup::async(const DispatchQueuePtr& queue, DispatchWork work) {
    enter();
    // The token leaves when the task is done with it, or when the task is dropped at exit without
    // running, so that a wait() for it does not outlast the process's work.
    std::shared_ptr<void> token(nullptr, [self = shared_from_this()](void*) { self->leave(); });
    queue->async([token = std::move(token), work = std::move(work)]() mutable {
        work();
        token.reset();
    });
}

}  // namespace korvane
