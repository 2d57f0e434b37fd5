// The usage-analytics client: events (a name and parameters, or none) and user properties are
// kept in a local SQLite queue and sent in batches to the configured endpoint in the background.
// Callers never wait; without an endpoint nothing leaves the machine. platform/services.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/Error.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/ServicesConfiguration.h"

namespace korvane {

class Installations;

using AnalyticsParameterValue = std::variant<std::string, std::int64_t, double, bool>;
using AnalyticsParameters = std::map<std::string, AnalyticsParameterValue>;

class Analytics {
public:
    // The process's instance, made on first use (thread-safe). Until configured it keeps events in
    // memory only and sends nothing.
    static Analytics& shared();

    // Type-level calls on the process's instance, as the application makes them.
    static void logEvent(const std::string& name, std::optional<AnalyticsParameters> parameters);
    static void setUserProperty(std::optional<std::string> value, const std::string& name);

    // `installations` gives the id sent with every batch; it must outlive this object.
    explicit Analytics(Installations& installations);
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // Opens the queue in the configured data directory (events of earlier runs included) and
    // sends what is waiting when an endpoint is set. Any thread; returns at once.
    void configure(const ServicesConfiguration& configuration);

    // Queues an event. Names are lower-case ASCII letters, digits and underscores, starting with a
    // letter, at most 40 characters; others are dropped with a console line. Any thread; returns at once.
    void log(const std::string& name, std::optional<AnalyticsParameters> parameters);
    // Sets (or with no value removes) a user property, attached to later events and sent even
    // when no event follows. Any thread; returns at once.
    void setProperty(std::optional<std::string> value, const std::string& name);

    // Sends everything waiting now; the completion runs once on the client's queue with the
    // outcome (success when there was nothing to send, an error without an endpoint).
    void flush(std::function<void(Status)> completion);

    // Events kept while they cannot be sent; the oldest go first.
    static constexpr int kMaximumQueuedEvents = 1000;
    static constexpr int kEventsPerBatch = 100;

private:
    struct Store;

    Status openStore();
    void scheduleUpload();
    Status uploadPending();

    Installations& m_installations;
    DispatchQueuePtr m_queue;
    // Touched only on m_queue.
    std::unique_ptr<Store> m_store;
    ServicesConfiguration m_configuration;
    bool m_uploadScheduled = false;
    std::uint64_t m_uploadGeneration = 0;
    // Delayed work holds this weakly: gone means the object is being destroyed.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace korvane
