// Jobs: the tasks a job leads to, on any queue, carry it; a task of a job that runs out of memory
// fails the job once, its later tasks are dropped, and the process and the other jobs go on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchJob.h"
#include "platform/dispatch/DispatchQueue.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Failures of a job, counted, with a promise kept by the first.
struct Failures {
    std::atomic<int> count{0};
    std::promise<void> first;
    std::shared_ptr<DispatchJob> job() {
        return DispatchJob::make([this] {
            if (count.fetch_add(1) == 0) {
                first.set_value();
            }
        });
    }
};

TEST(DispatchJob, TasksOnEveryKindOfQueueCarryTheJobTheyWereQueuedIn) {
    Failures failures;
    auto job = failures.job();
    auto serial = DispatchQueue::make("serial");
    auto concurrent = DispatchQueue::make("concurrent", DispatchQueue::Kind::Concurrent);
    std::promise<std::shared_ptr<DispatchJob>> seen;
    job->run([&] {
        serial->async([&] {
            concurrent->async([&] {
                DispatchQueue::global()->asyncAfter(1ms, [&] { seen.set_value(DispatchJob::current()); });
            });
        });
    });
    EXPECT_EQ(seen.get_future().get(), job);
    EXPECT_EQ(DispatchJob::current(), nullptr);
    serial->async([] { EXPECT_EQ(DispatchJob::current(), nullptr); });
    serial->sync([] {});
    EXPECT_EQ(failures.count, 0);
}

TEST(DispatchJob, ATaskThatRunsOutOfMemoryFailsItsJobOnceAndTheJobRunsNoMore) {
    Failures failures;
    auto job = failures.job();
    auto queue = DispatchQueue::make("conversion");
    std::atomic<bool> laterTaskRan{false};
    job->run([&] {
        queue->async([] { throw std::bad_alloc(); });
        queue->async([&] { laterTaskRan = true; });
        DispatchQueue::global()->async([] { throw std::bad_alloc(); });
    });
    ASSERT_EQ(failures.first.get_future().wait_for(10s), std::future_status::ready);
    queue->sync([] {});
    EXPECT_TRUE(job->failed());
    EXPECT_FALSE(laterTaskRan);
    EXPECT_FALSE(job->run([] {}));
    ASSERT_TRUE(Dispatch::waitUntilIdle(10s));
    EXPECT_EQ(failures.count, 1);

    // The queue, and a job of its own, go on.
    Failures others;
    bool ran = false;
    EXPECT_TRUE(others.job()->run([&] { queue->sync([&] { ran = true; }); }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(others.count, 0);
}

TEST(DispatchJob, RunningOutOfMemoryOnTheCallingThreadFailsTheJob) {
    Failures failures;
    auto job = failures.job();
    EXPECT_FALSE(job->run([] { throw std::bad_alloc(); }));
    EXPECT_EQ(failures.count, 1);
    EXPECT_EQ(DispatchJob::current(), nullptr);
}

TEST(DispatchJob, AGroupNotificationCarriesTheJobThatRegisteredIt) {
    Failures failures;
    auto job = failures.job();
    auto group = DispatchGroup::make();
    group->enter();
    std::promise<std::shared_ptr<DispatchJob>> seen;
    job->run(
        [&] { group->notify(DispatchQueue::global(), [&] { seen.set_value(DispatchJob::current()); }); });
    DispatchQueue::make("other")->async([group] { group->leave(); });
    EXPECT_EQ(seen.get_future().get(), job);
}

TEST(DispatchJob, ATaskOfNoJobThatRunsOutOfMemoryIsDroppedAndTheProcessGoesOn) {
    auto queue = DispatchQueue::make("thumbnails");
    queue->async([] { throw std::bad_alloc(); });
    bool ran = false;
    queue->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace korvane
