#include "platform/dispatch/DispatchJob.h"

#include <new>
#include <utility>

namespace korvane {

namespace {

thread_local std::shared_ptr<DispatchJob> t_currentJob;

// Makes `job` current for its lifetime and puts back the one before, however the work ends.
class CurrentJob {
public:
    explicit CurrentJob(std::shared_ptr<DispatchJob> job)
        : m_previous(std::exchange(t_currentJob, std::move(job))) {}
    ~CurrentJob() { t_currentJob = std::move(m_previous); }
    CurrentJob(const CurrentJob&) = delete;
    CurrentJob& operator=(const CurrentJob&) = delete;

private:
    std::shared_ptr<DispatchJob> m_previous;
};

}  // namespace

std::shared_ptr<DispatchJob> DispatchJob::make(std::function<void()> onOutOfMemory) {
    return std::shared_ptr<DispatchJob>(new DispatchJob(std::move(onOutOfMemory)));
}

bool DispatchJob::run(const DispatchWork& work) {
    if (failed()) {
        return false;
    }
    try {
        CurrentJob current(shared_from_this());
        work();
    } catch (const std::bad_alloc&) {
        // What the work had allocated is gone with its stack; the handler has room to run.
        fail();
    }
    return !failed();
}

void DispatchJob::fail() {
    if (m_failed.exchange(true)) {
        return;
    }
    Outside outside;
    if (m_onOutOfMemory) {
        m_onOutOfMemory();
    }
}

std::shared_ptr<DispatchJob> DispatchJob::current() {
    return t_currentJob;
}

DispatchWork DispatchJob::carryingCurrent(DispatchWork work) {
    if (!t_currentJob) {
        return work;
    }
    return [job = t_currentJob, work = std::move(work)] { job->run(work); };
}

DispatchJob::Outside::Outside() : m_previous(std::exchange(t_currentJob, nullptr)) {}

DispatchJob::Outside::~Outside() {
    t_currentJob = std::move(m_previous);
}

}  // namespace korvane
