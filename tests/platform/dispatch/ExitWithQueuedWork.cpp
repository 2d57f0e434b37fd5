// Returns from main while one task runs and much more is queued. The running task keeps queuing,
// syncing with other queues, waiting on a group and on the main queue through the exit, so the
// exit has to drop what is queued, release those waits and join the threads. Run by dispatch_tests;
// prints nothing when all goes well.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace korvane;
using namespace std::chrono_literals;

namespace {

struct Shared {
    DispatchQueuePtr serial = DispatchQueue::make("exit.serial");
    DispatchQueuePtr other = DispatchQueue::make("exit.other");
    DispatchQueuePtr concurrent = DispatchQueue::make("exit.concurrent", DispatchQueue::Kind::Concurrent);
    std::atomic<long> counter{0};
    std::promise<void> started;
};

void keepBusyThroughExit(const std::shared_ptr<Shared>& shared) {
    shared->started.set_value();
    // Blocks until the exit drops the main queue's tasks: no run loop drains it any more.
    DispatchQueue::main()->sync([shared] { ++shared->counter; });
    for (int round = 0; round < 200; ++round) {
        shared->other->sync([shared] { ++shared->counter; });
        auto group = DispatchGroup::make();
        group->async(shared->concurrent, [shared] { ++shared->counter; });
        (void)group->wait(std::chrono::minutes(10));
        shared->serial->async([shared] { ++shared->counter; });
        shared->serial->asyncAfter(1ms, [shared] { ++shared->counter; });
    }
}

}  // namespace

int main() {
    auto shared = std::make_shared<Shared>();
    auto started = shared->started.get_future();
    for (int i = 0; i < 2000; ++i) {
        shared->serial->async([shared] { ++shared->counter; });
        shared->concurrent->async([shared] { ++shared->counter; });
        shared->other->asyncAfter(std::chrono::milliseconds(i), [shared] { ++shared->counter; });
        DispatchQueue::main()->async([shared] { ++shared->counter; });
    }
    DispatchQueue::global()->async([shared] { keepBusyThroughExit(shared); });
    started.wait();
    return 0;
}
