// Jobs: one piece of work that runs as tasks on several queues (a conversion, the loading of a
// picture). A task queued while a job is current on its thread belongs to that job, and so does
// every task it queues in turn. When a task of a job runs out of memory (std::bad_alloc), the job
// fails instead of the process: its failure handler runs once and the job's later tasks are
// dropped unrun, as at exit (their captured state is released). platform/dispatch; thread-safe.
//
//   auto job = DispatchJob::make([] { DispatchQueue::main()->async([] { showError(); }); });
//   job->run([] { startTheConversion(); });  // its tasks, wherever they run, belong to the job
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace korvane {

class DispatchJob : public std::enable_shared_from_this<DispatchJob> {
public:
    // A job whose `onOutOfMemory` runs once, on the thread where one of its tasks ran out of
    // memory, outside any job (so what it queues runs even though this job failed).
    static std::shared_ptr<DispatchJob> make(std::function<void()> onOutOfMemory);

    // Runs `work` now, on the calling thread, as part of this job (nothing when the job has failed
    // already). False when the job has failed, by this work or an earlier task.
    bool run(const DispatchWork& work);
    bool failed() const { return m_failed.load(); }

    // The job whose task runs on this thread; null outside any.
    static std::shared_ptr<DispatchJob> current();
    // `work` as a task of the current job; unchanged outside any. The queues do this to every
    // task they are given.
    static DispatchWork carryingCurrent(DispatchWork work);

    // For its lifetime, the calling thread is outside any job: work it queues belongs to none (a
    // group's notifications, which carry the job of whoever registered them).
    class Outside {
    public:
        Outside();
        ~Outside();
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        std::shared_ptr<DispatchJob> m_previous;
    };

private:
    explicit DispatchJob(std::function<void()> onOutOfMemory) : m_onOutOfMemory(std::move(onOutOfMemory)) {}

    void fail();

    std::function<void()> m_onOutOfMemory;
    std::atomic<bool> m_failed{false};
};

}  // namespace korvane
