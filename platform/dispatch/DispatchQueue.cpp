#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchJob.h"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

const std::thread::id kMainThreadId = std::this_thread::get_id();
thread_local const DispatchQueue* t_currentQueue = nullptr;
thread_local bool t_onPoolThread = false;
thread_local int t_blockingDepth = 0;

constexpr std::size_t kHardLimit = 64;
constexpr auto kIdleLifetime = std::chrono::seconds(10);
constexpr auto kExitGrace = std::chrono::seconds(5);
// How often waitUntilIdle looks again when nothing wakes it (work due later, threads finishing).
constexpr auto kIdleRecheck = std::chrono::milliseconds(2);

// Bumped whenever work is handed to the pool, the timer or the main queue, so that waitUntilIdle
// can tell whether anything arrived while it was looking.
std::atomic<std::uint64_t> g_submissions{0};

void stopAtExit();

void registerExitHandler() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(stopAtExit); });
}

// A pool task is told whether to run or to discard its work (the pool stopped before it ran), so
// that queues can release what they hold instead of keeping it for ever.
using PoolTask = std::function<void(bool run)>;

// The threads that run queue work (see the policy in DispatchQueue.h). Never destroyed.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static auto* pool = new WorkerPool();
        return *pool;
    }

    static WorkerPool* ifMade() { return s_made.load(); }

    std::size_t limit() const { return m_limit; }

    void submit(PoolTask task) {
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            lock.unlock();
            task(false);
            return;
        }
        m_tasks.push_back(std::move(task));
        g_submissions.fetch_add(1);
        startMore();
    }

    void enterBlocking() {
        std::lock_guard lock(m_mutex);
        ++m_blocked;
        startMore();
    }

    void leaveBlocking() {
        std::lock_guard lock(m_mutex);
        --m_blocked;
    }

    bool stopping() const { return m_stoppingFlag.load(); }

    bool isIdle() {
        std::lock_guard lock(m_mutex);
        return m_tasks.empty() && m_running == 0;
    }

    std::size_t threadCount() {
        std::lock_guard lock(m_mutex);
        return m_threads.size();
    }

    // Waits until the pool turns idle or `until` passes.
    void waitForChange(Clock::time_point until) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, until, [this] { return m_tasks.empty() && m_running == 0; });
    }

    // Takes no more work and discards the queued tasks.
    void beginStop() {
        std::deque<PoolTask> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_stoppingFlag = true;
            dropped.swap(m_tasks);
        }
        m_wake.notify_all();
        for (auto& task : dropped) {
            task(false);
        }
    }

    // Waits (a grace period at most) for the running tasks, then joins the threads.
    void finishStop() {
        std::vector<std::thread> threads;
        std::unique_lock lock(m_mutex);
        const std::size_t self = t_onPoolThread ? 1 : 0;
        const bool ended = m_changed.wait_for(lock, kExitGrace, [&] { return m_live <= self; });
        if (!ended) {
            std::fprintf(stderr, "Dispatch: %zu tasks still running at exit are left behind\n",
                         m_live - self);
        }
        for (auto& [id, thread] : m_threads) {
            threads.push_back(std::move(thread));
        }
        m_threads.clear();
        std::move(m_retired.begin(), m_retired.end(), std::back_inserter(threads));
        m_retired.clear();
        lock.unlock();
        for (auto& thread : threads) {
            if (ended && thread.get_id() != std::this_thread::get_id()) {
                thread.join();
            } else {
                thread.detach();
            }
        }
    }

private:
    WorkerPool() : m_limit(std::max<std::size_t>(2, std::thread::hardware_concurrency())) {
        s_made = this;
        registerExitHandler();
    }

    std::size_t active() const { return m_running - m_blocked; }
    bool canTake() const { return !m_tasks.empty() && active() < m_limit; }

    // Wakes an idle thread, or starts one, when queued work may run now. m_mutex held.
    void startMore() {
        if (!canTake()) {
            return;
        }
        if (m_idle > m_woken) {
            ++m_woken;
            m_wake.notify_one();
            return;
        }
        if (m_threads.size() >= std::min(kHardLimit, m_limit + m_blocked)) {
            return;
        }
        joinRetired();
        const std::uint64_t id = m_nextId++;
        try {
            m_threads.emplace(id, std::thread([this, id] { workerLoop(id); }));
            ++m_live;
        } catch (const std::system_error& error) {
            // The work stays queued for the threads there are.
            std::fprintf(stderr, "Dispatch: cannot start a worker thread: %s\n", error.what());
        }
    }

    // Threads that ended on their own have left their loop; joining them is immediate. m_mutex held.
    void joinRetired() {
        for (auto& thread : m_retired) {
            thread.join();
        }
        m_retired.clear();
    }

    void workerLoop(std::uint64_t id) {
        t_onPoolThread = true;
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (!canTake()) {
                ++m_idle;
                const auto waited = m_wake.wait_for(lock, kIdleLifetime);
                --m_idle;
                m_woken = m_woken > 0 ? m_woken - 1 : 0;
                if (waited == std::cv_status::timeout && !canTake() && !m_stopping) {
                    retire(id);
                    break;
                }
                continue;
            }
            PoolTask task = std::move(m_tasks.front());
            m_tasks.pop_front();
            ++m_running;
            lock.unlock();
            task(true);
            // What the task captured goes before it counts as finished, so an idle pool holds nothing.
            task = nullptr;
            lock.lock();
            --m_running;
            if (m_running == 0 && m_tasks.empty()) {
                m_changed.notify_all();
            }
        }
        --m_live;
        m_changed.notify_all();
    }

    // An idle thread ends: someone else joins it. m_mutex held.
    void retire(std::uint64_t id) {
        auto found = m_threads.find(id);
        if (found != m_threads.end()) {
            m_retired.push_back(std::move(found->second));
            m_threads.erase(found);
        }
    }

    static inline std::atomic<WorkerPool*> s_made{nullptr};

    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // idle threads wait here for work
    std::condition_variable m_changed;  // the pool turned idle, or a thread ended
    std::deque<PoolTask> m_tasks;
    std::map<std::uint64_t, std::thread> m_threads;
    std::vector<std::thread> m_retired;
    std::uint64_t m_nextId = 0;
    std::size_t m_live = 0;     // threads inside workerLoop
    std::size_t m_idle = 0;     // threads waiting for work
    std::size_t m_woken = 0;    // idle threads notified that have not yet looked
    std::size_t m_running = 0;  // tasks running
    std::size_t m_blocked = 0;  // running tasks inside a BlockingRegion
    bool m_stopping = false;
    std::atomic<bool> m_stoppingFlag{false};
};

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(std::string label, QualityOfService qos) : DispatchQueue(std::move(label), qos) {}

    void async(DispatchWork work) override {
        work = DispatchJob::carryingCurrent(std::move(work));
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(work));
            if (m_draining) {
                return;
            }
            m_draining = true;
        }
        // The drain holds the queue alive until its tasks have run or been discarded.
        WorkerPool::shared().submit(
            [self = std::static_pointer_cast<SerialQueue>(shared_from_this())](bool run) {
                if (run) {
                    self->drain();
                } else {
                    self->discardPending();
                }
            });
    }

private:
    void drain() {
        while (!WorkerPool::shared().stopping()) {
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
        discardPending();
    }

    // Drops the tasks not yet run; their captured state goes outside the lock.
    void discardPending() {
        std::deque<DispatchWork> dropped;
        std::lock_guard lock(m_mutex);
        dropped.swap(m_tasks);
        m_draining = false;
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
                                     work = DispatchJob::carryingCurrent(std::move(work))](bool run) {
            if (run) {
                self->runMarked(work);
            }
        });
    }
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("com.apple.main-thread", QualityOfService::UserInteractive) {}

    void async(DispatchWork work) override {
        work = DispatchJob::carryingCurrent(std::move(work));
        std::function<void()> wake;
        {
            std::unique_lock lock(m_mutex);
            if (m_stopped) {
                lock.unlock();
                return;
            }
            m_tasks.push_back(std::move(work));
            g_submissions.fetch_add(1);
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

    bool isEmpty() {
        std::lock_guard lock(m_mutex);
        return m_tasks.empty();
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

    // At exit no run loop will drain what is left: drop it, so that a sync() waiting for the main
    // queue returns, and take nothing more.
    void discardForExit() {
        std::deque<DispatchWork> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            dropped.swap(m_tasks);
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<DispatchWork> m_tasks;
    bool m_stopRequested = false;
    bool m_stopped = false;
    std::function<void()> m_wakeHandler;
};

std::shared_ptr<MainQueue> mainQueue() {
    static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *queue;
}

// Runs each task on its queue once its time has come. One thread, started on first use. Never
// destroyed.
class DelayedWork {
public:
    static DelayedWork& shared() {
        static auto* timer = new DelayedWork();
        return *timer;
    }

    static DelayedWork* ifMade() { return s_made.load(); }

    void schedule(Clock::time_point when, DispatchQueuePtr queue, DispatchWork work) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            m_pending.emplace(when, Entry{std::move(queue), std::move(work)});
            g_submissions.fetch_add(1);
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { loop(); });
            }
        }
        m_changed.notify_one();
    }

    // True when no task is due before `deadline` and none is on its way to its queue.
    bool noneDueBefore(Clock::time_point deadline) {
        std::lock_guard lock(m_mutex);
        return m_handingOver == 0 && (m_pending.empty() || m_pending.begin()->first >= deadline);
    }

    void stop() {
        std::multimap<Clock::time_point, Entry> dropped;
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_pending);
            thread = std::move(m_thread);
        }
        m_changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    struct Entry {
        DispatchQueuePtr queue;
        DispatchWork work;
    };

    DelayedWork() {
        s_made = this;
        registerExitHandler();
    }

    void loop() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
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
            ++m_handingOver;
            lock.unlock();
            entry.queue->async(std::move(entry.work));
            entry = Entry{};
            lock.lock();
            --m_handingOver;
        }
    }

    static inline std::atomic<DelayedWork*> s_made{nullptr};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, Entry> m_pending;
    std::size_t m_handingOver = 0;
    std::thread m_thread;
    bool m_stopping = false;
};

void stopAtExit() {
    if (auto* timer = DelayedWork::ifMade()) {
        timer->stop();
    }
    auto* pool = WorkerPool::ifMade();
    if (pool) {
        pool->beginStop();
    }
    mainQueue()->discardForExit();
    if (pool) {
        pool->finishStop();
    }
}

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
    // The promise lives in the task: a task dropped at exit breaks it, which ends the wait too.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    async([&work, done] {
        work();
        done->set_value();
    });
    done.reset();
    BlockingRegion blocking;
    finished.wait();
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, DispatchWork work) {
    DelayedWork::shared().schedule(Clock::now() + delay, shared_from_this(),
                                   DispatchJob::carryingCurrent(std::move(work)));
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
    try {
        work();
    } catch (const std::bad_alloc&) {
        // A task of a job fails its job (DispatchJob::run). This one belongs to none, so nobody
        // waits for its failure: the process goes on without its work rather than abort.
        std::fputs("Dispatch: a task outside any job ran out of memory; its work is dropped\n", stderr);
    }
    t_currentQueue = previous;
}

BlockingRegion::BlockingRegion() : m_counted(t_onPoolThread && t_blockingDepth == 0) {
    ++t_blockingDepth;
    if (m_counted) {
        WorkerPool::shared().enterBlocking();
    }
}

BlockingRegion::~BlockingRegion() {
    --t_blockingDepth;
    if (m_counted) {
        WorkerPool::shared().leaveBlocking();
    }
}

namespace Dispatch {

std::size_t workerLimit() {
    return WorkerPool::shared().limit();
}

std::size_t workerHardLimit() {
    return kHardLimit;
}

std::size_t workerThreadCount() {
    return WorkerPool::shared().threadCount();
}

bool waitUntilIdle(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const bool onMain = DispatchQueue::isMainThread();
    auto& pool = WorkerPool::shared();
    auto& timer = DelayedWork::shared();
    auto mainTasks = mainQueue();
    while (true) {
        if (onMain) {
            mainTasks->drainPending();
        }
        // Each part is looked at once; nothing submitted meanwhile means they held together.
        const std::uint64_t before = g_submissions.load();
        const bool idle = pool.isIdle() && timer.noneDueBefore(deadline) && (!onMain || mainTasks->isEmpty());
        if (idle && g_submissions.load() == before) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto until = std::min(deadline, now + kIdleRecheck);
        if (onMain) {
            mainTasks->waitForWork(until);
        } else {
            pool.waitForChange(until);
        }
    }
}

}  // namespace Dispatch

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
