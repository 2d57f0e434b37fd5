#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueRunsTasksOneAtATimeInOrder) {
    auto queue = DispatchQueue::make("videoWriterInputQueue");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i) {
        queue->async([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue->sync([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, TasksKnowTheirQueue) {
    auto queue = DispatchQueue::make("mediaInputQueue");
    std::string seen;
    bool onMain = true;
    queue->sync([&] {
        seen = DispatchQueue::currentLabel();
        onMain = DispatchQueue::isMainThread();
    });
    EXPECT_EQ(seen, "mediaInputQueue");
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(DispatchQueue::isMainThread());
    EXPECT_EQ(DispatchQueue::currentLabel(), "");
}

TEST(DispatchQueue, ConcurrentAndGlobalQueuesRunTasksSideBySide) {
    // Two tasks that each wait for the other can only finish if they run at the same time.
    for (auto queue : {DispatchQueue::make("work", DispatchQueue::Kind::Concurrent),
                       DispatchQueue::global(QualityOfService::UserInitiated)}) {
        std::atomic<int> arrived{0};
        auto group = DispatchGroup::make();
        for (int i = 0; i < 2; ++i) {
            group->async(queue, [&] {
                arrived.fetch_add(1);
                auto deadline = std::chrono::steady_clock::now() + 10s;
                // Each waits for the other's work: a wait the pool must not count against its limit.
                BlockingRegion blocking;
                while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            });
        }
        EXPECT_TRUE(group->wait(20s));
        EXPECT_EQ(arrived.load(), 2);
    }
}

TEST(DispatchQueue, BlockedSerialQueuesDoNotStarveOthers) {
    // Many serial queues each waiting, in a blocking region, on a flag that a later queue sets: the
    // pool must grow past its limit.
    std::atomic<bool> release{false};
    auto group = DispatchGroup::make();
    std::vector<DispatchQueuePtr> queues;
    for (int i = 0; i < 16; ++i) {
        queues.push_back(DispatchQueue::make("blocked" + std::to_string(i)));
        group->async(queues.back(), [&] {
            BlockingRegion blocking;
            while (!release.load())
                std::this_thread::sleep_for(1ms);
        });
    }
    DispatchQueue::make("releaser")->async([&] { release = true; });
    EXPECT_TRUE(group->wait(20s));
}

TEST(DispatchQueue, MainQueueDeliversWorkFromOtherThreadsOnTheMainThread) {
    std::atomic<bool> ran{false};
    bool wasMain = false;
    std::string label;
    std::thread([&] {
        DispatchQueue::main()->async([&] {
            wasMain = DispatchQueue::isMainThread();
            label = DispatchQueue::currentLabel();
            ran = true;
        });
    }).join();
    EXPECT_FALSE(ran.load());  // nothing runs until the main run loop drains
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return ran.load(); }, 10s));
    EXPECT_TRUE(wasMain);
    EXPECT_EQ(label, "com.apple.main-thread");
}

TEST(DispatchQueue, RunStopsWhenAskedAndWakeHandlerHearsOfWork) {
    std::atomic<int> wakes{0};
    MainRunLoop::setWakeHandler([&] { wakes.fetch_add(1); });
    DispatchQueue::global()->async([] { DispatchQueue::main()->async([] { MainRunLoop::stop(); }); });
    MainRunLoop::run();
    // The wake call may still be on its way back from the other thread.
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return wakes.load() >= 1; }, 10s));
    MainRunLoop::setWakeHandler(nullptr);
}

TEST(DispatchQueue, AsyncAfterWaitsAtLeastTheDelay) {
    auto queue = DispatchQueue::make("later");
    auto group = DispatchGroup::make();
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt;
    group->enter();
    queue->asyncAfter(50ms, [&] {
        ranAt = std::chrono::steady_clock::now();
        group->leave();
    });
    ASSERT_TRUE(group->wait(10s));
    EXPECT_GE(ranAt - start, 50ms);
}

TEST(DispatchGroup, NotifyRunsOnlyAfterEveryLeave) {
    auto group = DispatchGroup::make();
    auto queue = DispatchQueue::make("notify");
    std::atomic<int> left{0};
    std::atomic<int> seenAtNotify{-1};
    std::atomic<bool> notified{false};
    for (int i = 0; i < 3; ++i)
        group->enter();
    group->notify(queue, [&] {
        seenAtNotify = left.load();
        notified = true;
    });
    for (int i = 0; i < 3; ++i) {
        DispatchQueue::global()->asyncAfter(std::chrono::milliseconds(10 * i), [&] {
            left.fetch_add(1);
            group->leave();
        });
    }
    ASSERT_TRUE(group->wait(10s));
    queue->sync([] {});
    EXPECT_TRUE(notified.load());
    EXPECT_EQ(seenAtNotify.load(), 3);
}

TEST(DispatchGroup, NotifyOnEmptyGroupRunsAtOnceAndWaitTimesOut) {
    auto group = DispatchGroup::make();
    std::atomic<bool> notified{false};
    group->notify(DispatchQueue::main(), [&] { notified = true; });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return notified.load(); }, 10s));

    group->enter();
    EXPECT_FALSE(group->wait(20ms));
    group->leave();
    EXPECT_TRUE(group->wait(0ms));
}

TEST(DispatchGroupDeathTest, UnmatchedLeaveStopsTheProcess) {
    EXPECT_DEATH(DispatchGroup::make()->leave(), "without a matching enter");
}

TEST(DispatchGroup, AWaiterMayDestroyTheGroupAsSoonAsWaitReturns) {
    // The last leave() must be done with the group before wait() lets the waiter go on; only the
    // waiter keeps the group, so a late touch is a use after free (a ThreadSanitizer or
    // AddressSanitizer report, or a crash).
    for (int i = 0; i < 200; ++i) {
        auto group = DispatchGroup::make();
        group->enter();
        DispatchQueue::global()->async([unowned = group.get()] { unowned->leave(); });
        ASSERT_TRUE(group->wait(10s));
        group.reset();
    }
}

// Waits until `arrived` reaches `count`, or the timeout passes.
class Arrivals {
public:
    void arrive() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool waitFor(int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// A gate tasks wait at, in a blocking region, until it opens.
class Gate {
public:
    void pass() {
        BlockingRegion blocking;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

TEST(DispatchPool, ABurstOfShortTasksRunsOnAtMostTheLimitOfThreads) {
    const std::size_t threadsBefore = Dispatch::workerThreadCount();
    auto queue = DispatchQueue::make("burst", DispatchQueue::Kind::Concurrent);
    auto group = DispatchGroup::make();
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> peak{0};
    std::atomic<unsigned> sink{0};
    for (int i = 0; i < 2000; ++i) {
        group->async(queue, [&] {
            const std::size_t now = running.fetch_add(1) + 1;
            std::size_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            unsigned work = 0;
            for (unsigned k = 0; k < 2000; ++k) {
                work += k * k;
            }
            sink.fetch_add(work);
            running.fetch_sub(1);
        });
    }
    ASSERT_TRUE(group->wait(60s));
    EXPECT_GE(peak.load(), 1u);
    EXPECT_LE(peak.load(), Dispatch::workerLimit());
    EXPECT_LE(Dispatch::workerThreadCount(), std::max(threadsBefore, Dispatch::workerLimit()));
}

TEST(DispatchPool, AChainOfSyncCallsDeeperThanTheLimitCompletes) {
    // Every link but the last waits in sync() for the next queue: only a pool that lends a thread
    // to blocked work gets to the end.
    struct Chain {
        std::vector<DispatchQueuePtr> queues;
        std::atomic<bool> reachedEnd{false};
        void step(std::size_t index) {
            if (index == queues.size()) {
                reachedEnd = true;
                return;
            }
            queues[index]->sync([this, index] { step(index + 1); });
        }
    };
    auto chain = std::make_shared<Chain>();
    const std::size_t depth = Dispatch::workerLimit() * 3 + 2;
    ASSERT_LT(depth, Dispatch::workerHardLimit());
    for (std::size_t i = 0; i < depth; ++i) {
        chain->queues.push_back(DispatchQueue::make("link" + std::to_string(i)));
    }
    auto group = DispatchGroup::make();
    group->async(DispatchQueue::make("chain"), [chain] { chain->step(0); });
    EXPECT_TRUE(group->wait(60s));
    EXPECT_TRUE(chain->reachedEnd.load());
}

TEST(DispatchPool, BlockedWorkBeyondTheHardLimitWaitsForAThread) {
    const std::size_t hardLimit = Dispatch::workerHardLimit();
    auto arrivals = std::make_shared<Arrivals>();
    auto gate = std::make_shared<Gate>();
    auto queue = DispatchQueue::make("crowd", DispatchQueue::Kind::Concurrent);
    auto group = DispatchGroup::make();
    const int tasks = static_cast<int>(hardLimit) + 4;
    for (int i = 0; i < tasks; ++i) {
        group->async(queue, [arrivals, gate] {
            arrivals->arrive();
            gate->pass();
        });
    }
    ASSERT_TRUE(arrivals->waitFor(static_cast<int>(hardLimit), 60s));
    EXPECT_LE(Dispatch::workerThreadCount(), hardLimit);
    EXPECT_LE(arrivals->count(), static_cast<int>(hardLimit));
    gate->open();
    EXPECT_TRUE(group->wait(60s));
    EXPECT_EQ(arrivals->count(), tasks);
}

TEST(DispatchIdle, WaitUntilIdleFollowsWorkThroughQueuesTimersAndTheMainQueue) {
    // Each hop hands the work to the next kind of queue; idle means the last hop has run, once.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    auto serial = DispatchQueue::make("hop");
    DispatchQueue::global()->async([arrived, serial] {
        serial->async([arrived, serial] {
            serial->asyncAfter(20ms, [arrived] { DispatchQueue::main()->async([arrived] { ++*arrived; }); });
        });
    });
    ASSERT_TRUE(Dispatch::waitUntilIdle(10s));
    EXPECT_EQ(arrived->load(), 1);
}

TEST(DispatchIdle, WaitUntilIdleAnswersFalseWhileATaskRuns) {
    auto gate = std::make_shared<Gate>();
    DispatchQueue::make("held")->async([gate] { gate->pass(); });
    EXPECT_FALSE(Dispatch::waitUntilIdle(50ms));
    gate->open();
    EXPECT_TRUE(Dispatch::waitUntilIdle(10s));
}

TEST(DispatchIdle, DelayedWorkDueAfterTheTimeoutDoesNotCount) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::make("much later")->asyncAfter(std::chrono::hours(1), [ran] { *ran = true; });
    EXPECT_TRUE(Dispatch::waitUntilIdle(10s));
    EXPECT_FALSE(ran->load());
}

TEST(DispatchExit, ReturningFromMainWithQueuedAndRunningWorkEndsCleanly) {
    // The program returns from main while a task runs that goes on queuing, syncing and waiting
    // through the exit: it must end by itself, with status 0 and nothing else said (a sanitizer
    // report, a task left behind).
    const auto result = test::runCommand("timeout 120 " + test::shellQuote(KORVANE_EXIT_PROGRAM));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << result.output;
}

}  // namespace
}  // namespace korvane
