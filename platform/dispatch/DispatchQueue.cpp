#include "platform/dispatch/DispatchQueue.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

const std::thread::id kMainThreadId = std::this_thread::get_id();
thread_local const DispatchQueue* t_currentQueue = nullptr;

// Threads that run queue work. A task is handed to an idle thread; when none is idle a new one
// starts, so work that blocks (a writer waiting for its input to be ready) never starves another
// queue. Threads left idle for a while end. Kept for the process: never destroyed, so no task
// runs during static destruction.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static auto* pool = new WorkerPool();
        return *pool;
    }

    void submit(DispatchWork work) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(work));
        // Idle threads that were woken but have not yet taken a task still count as idle, and
        // queued tasks as waiting: start a thread whenever the waiting outnumber the idle.
        if (m_tasks.size() <= m_idle) {
            m_wake.notify_one();
            return;
        }
        ++m_threads;
        std::thread([this] { workerLoop(); }).detach();
    }

private:
    static constexpr auto kIdleLifetime = std::chrono::seconds(10);

    void workerLoop() {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (m_tasks.empty()) {
                ++m_idle;
                bool woke = m_wake.wait_for(lock, kIdleLifetime, [this] { return !m_tasks.empty(); });
                --m_idle;
                if (!woke) {
                    --m_threads;
                    return;
                }
            }
            DispatchWork work = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<DispatchWork> m_tasks;
    std::size_t m_idle = 0;
    std::size_t m_threads = 0;
};

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(std::string label, QualityOfService qos) : DispatchQueue(std::move(label), qos) {}

    void async(DispatchWork work) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(work));
        if (m_draining) {
            return;
        }
        m_draining = true;
        // The drain holds the queue alive until its tasks have run.
        WorkerPool::shared().submit(
            [self = std::static_pointer_cast<SerialQueue>(shared_from_this())] { self->drain(); });
    }

private:
    void drain() {
        while (true) {
            DispatchWork work;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty()) {
                    m_draining = false;
                    return;
                }
                work = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            runMarked(work);
        }
    }

    std::mutex m_mutex;
    std::deque<DispatchWork> m_tasks;
    bool m_draining = false;
};

class ConcurrentQueue final : public DispatchQueue {
public:
    ConcurrentQueue(std::string label, QualityOfService qos) : DispatchQueue(std::move(label), qos) {}

    void async(DispatchWork work) override {
        WorkerPool::shared().submit([self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this()),
                                     work = std::move(work)] { self->runMarked(work); });
    }
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("com.apple.main-thread", QualityOfService::UserInteractive) {}

    void async(DispatchWork work) override {
        std::function<void()> wake;
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(work));
            wake = m_wakeHandler;
        }
        m_changed.notify_all();
        if (wake) {
            wake();
        }
    }

    std::size_t drainPending() {
        std::deque<DispatchWork> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_tasks);
        }
        for (auto& work : batch) {
            runMarked(work);
        }
        return batch.size();
    }

    // Waits until a task is queued, stop() is called or the deadline passes.
    void waitForWork(Clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, deadline, [this] { return !m_tasks.empty() || m_stopRequested; });
    }

    bool takeStopRequest() {
        std::lock_guard lock(m_mutex);
        bool requested = m_stopRequested;
        m_stopRequested = false;
        return requested;
    }

    void requestStop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopRequested = true;
        }
        m_changed.notify_all();
    }

    void setWakeHandler(std::function<void()> handler) {
        std::lock_guard lock(m_mutex);
        m_wakeHandler = std::move(handler);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<DispatchWork> m_tasks;
    bool m_stopRequested = false;
    std::function<void()> m_wakeHandler;
};

std::shared_ptr<MainQueue> mainQueue() {
    static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *queue;
}

// Runs each task on its queue once its time has come. One thread, started on first use.
class DelayedWork {
public:
    static DelayedWork& shared() {
        static auto* timer = new DelayedWork();
        return *timer;
    }

    void schedule(Clock::time_point when, DispatchQueuePtr queue, DispatchWork work) {
        {
            std::lock_guard lock(m_mutex);
            m_pending.emplace(when, Entry{std::move(queue), std::move(work)});
            if (!m_started) {
                m_started = true;
                std::thread([this] { loop(); }).detach();
            }
        }
        m_changed.notify_one();
    }

private:
    struct Entry {
        DispatchQueuePtr queue;
        DispatchWork work;
    };

    void loop() {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (m_pending.empty()) {
                m_changed.wait(lock);
                continue;
            }
            auto first = m_pending.begin();
            if (Clock::now() < first->first) {
                m_changed.wait_until(lock, first->first);
                continue;
            }
            Entry entry = std::move(first->second);
            m_pending.erase(first);
            lock.unlock();
            entry.queue->async(std::move(entry.work));
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, Entry> m_pending;
    bool m_started = false;
};

}  // namespace

DispatchQueuePtr DispatchQueue::make(std::string label, Kind kind, QualityOfService qos) {
    if (kind == Kind::Concurrent) {
        return std::make_shared<ConcurrentQueue>(std::move(label), qos);
    }
    return std::make_shared<SerialQueue>(std::move(label), qos);
}

DispatchQueuePtr DispatchQueue::main() {
    return mainQueue();
}

DispatchQueuePtr DispatchQueue::global(QualityOfService qos) {
    static const std::array<const char*, 5> kLabels = {
        "com.apple.root.user-interactive-qos", "com.apple.root.user-initiated-qos",
        "com.apple.root.default-qos", "com.apple.root.utility-qos", "com.apple.root.background-qos"};
    static auto* queues = [] {
        auto* made = new std::array<DispatchQueuePtr, 5>();
        for (std::size_t i = 0; i < made->size(); ++i) {
            (*made)[i] = make(kLabels[i], Kind::Concurrent, static_cast<QualityOfService>(i));
        }
        return made;
    }();
    return (*queues)[static_cast<std::size_t>(qos)];
}

void DispatchQueue::sync(const DispatchWork& work) {
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, DispatchWork work) {
    DelayedWork::shared().schedule(Clock::now() + delay, shared_from_this(), std::move(work));
}

bool DispatchQueue::isMainThread() {
    return std::this_thread::get_id() == kMainThreadId;
}

std::string DispatchQueue::currentLabel() {
    return t_currentQueue ? t_currentQueue->label() : std::string();
}

void DispatchQueue::runMarked(const DispatchWork& work) const {
    const DispatchQueue* previous = t_currentQueue;
    t_currentQueue = this;
    work();
    t_currentQueue = previous;
}

namespace MainRunLoop {

void run() {
    auto queue = mainQueue();
    while (!queue->takeStopRequest()) {
        queue->drainPending();
        queue->waitForWork(Clock::now() + std::chrono::seconds(1));
    }
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto queue = mainQueue();
    const auto deadline = Clock::now() + timeout;
    while (true) {
        queue->drainPending();
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        // Conditions may be set by other threads without queuing anything: look again soon.
        queue->waitForWork(std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
    }
}

std::size_t drainPending() {
    return mainQueue()->drainPending();
}

void stop() {
    mainQueue()->requestStop();
}

void setWakeHandler(std::function<void()> handler) {
    mainQueue()->setWakeHandler(std::move(handler));
}

}  // namespace MainRunLoop

}  // namespace korvane
