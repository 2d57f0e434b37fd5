#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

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
    // Many serial queues each waiting on a flag that a later queue sets: the pool must grow.
    std::atomic<bool> release{false};
    auto group = DispatchGroup::make();
    std::vector<DispatchQueuePtr> queues;
    for (int i = 0; i < 16; ++i) {
        queues.push_back(DispatchQueue::make("blocked" + std::to_string(i)));
        group->async(queues.back(), [&] {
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

}  // namespace
}  // namespace korvane
