/*
 * Takes events and user properties from any thread, writes them to SQLite on one serial queue and
 * posts them as JSON batches from that same queue. log and setProperty check the name, then queue
 * a task that opens the store if needed, writes a row and plans an upload. uploadPending sends a
 * batch before deleting its rows, so a failed request leaves them for a later try. The store,
 * configuration and upload flags have no lock: they rely on being touched only on the queue.
 */
#include "platform/services/Analytics.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/services/HttpClient.h"
#include "platform/services/Installations.h"
#include "platform/sqlite/Database.h"

namespace korvane {

namespace {

constexpr const char* kAnalyticsErrorDomain = "korvane.analytics";
constexpr std::size_t kMaximumNameLength = 40;

// Gives compact text without line breaks. JSON has no NaN or infinity, so such a double is written
// as null.
std::string jsonText(const nlohmann::json& value) {
    // Event texts come from anywhere: invalid UTF-8 is replaced rather than thrown about.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The ranges are compared by hand so that the locale plays no part. "app_open2" passes; "2nd_run",
// "App" and a name of 41 characters do not.
bool isValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaximumNameLength || name.front() < 'a' || name.front() > 'z') {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

nlohmann::json parametersJson(const AnalyticsParameters& parameters) {
    // Starting from an object rather than a null value makes an empty parameter map come out as
    // {}.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& entry : parameters) {
        // The visitor assigns the variant's actual type, so a bool is written as true rather than
        // 1 and an integer keeps its 64 bits.
        std::visit([&](const auto& v) { object[entry.first] = v; }, entry.second);
    }
    return object;
}

std::int64_t millisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The queue on disk. Only ever used on the client's serial queue.
struct Analytics::Store {
    struct Event {
        std::int64_t id = 0;
        std::string name;
        std::optional<std::string> parameters;  // JSON object text
        std::string userProperties;             // JSON object text
        std::int64_t timestamp = 0;
    };

    // The callback puts database failures in the analytics error domain, keeping the code and
    // message the database reports.
    sqlite::Database db{
        [](int code, const std::string& message) { return Error(kAnalyticsErrorDomain, code, message); }};

    Status open(const std::string& path) {
        const std::string context = "opening the analytics queue " + path;
        if (Status opened = db.open(path, std::chrono::seconds(1), context); !opened) {
            return opened;
        }
        // Rows of earlier runs survive, since the tables are made only when absent. AUTOINCREMENT
        // never hands out a deleted id again, so a higher id always means a later event. A
        // user_properties row with a NULL value is a removal not yet reported.
        return exec(
            "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "parameters TEXT, user_properties TEXT NOT NULL, timestamp_ms INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS user_properties (name TEXT PRIMARY KEY, value TEXT, "
            "sent INTEGER NOT NULL DEFAULT 0);");
    }

    Status exec(const char* sql) { return db.exec(sql, "updating the analytics queue"); }

    Result<sqlite::Statement> prepare(const char* sql) {
        return db.prepare(sql, "preparing an analytics query");
    }

    Status run(sqlite::Statement& statement) { return db.run(statement, "updating the analytics queue"); }

    // A read that fails part way (a lock held too long) is an error, never a shorter answer.
    Status readRows(sqlite::Statement& statement,
                    const std::function<void(const sqlite::Statement&)>& onRow) {
        return db.run(statement, "reading the analytics queue", onRow);
    }

    // The properties are stored with the event as they stand now, so a later change does not alter
    // events already queued.
    Status insertEvent(const std::string& name, const std::optional<std::string>& parameters) {
        auto properties = currentProperties();
        if (!properties) {
            return properties.error();
        }
        auto insert = prepare(
            "INSERT INTO events (name, parameters, user_properties, timestamp_ms) VALUES (?1, ?2, ?3, ?4)");
        if (!insert) {
            return insert.error();
        }
        insert->bind(1, name);
        insert->bind(2, parameters);
        insert->bind(3, jsonText(*properties));
        insert->bind(4, millisecondsNow());
        if (Status inserted = run(*insert); !inserted) {
            return inserted;
        }
        // Keeps the newest kMaximumQueuedEvents rows: with ids 1 to 1001 in the table, id 1 is
        // deleted. Trimming after the insert means the new event itself is kept.
        auto trim =
            prepare("DELETE FROM events WHERE id NOT IN (SELECT id FROM events ORDER BY id DESC LIMIT ?1)");
        if (!trim) {
            return trim.error();
        }
        trim->bind(1, kMaximumQueuedEvents);
        return run(*trim);
    }

    // A removal is written as a NULL value instead of deleting the row, so that
    // hasUnsentProperties still sees something to send. Setting a property again clears its sent
    // flag, even when the value is the same.
    Status setProperty(const std::string& name, const std::optional<std::string>& value) {
        auto upsert = prepare(
            "INSERT INTO user_properties (name, value, sent) VALUES (?1, ?2, 0) "
            "ON CONFLICT(name) DO UPDATE SET value = excluded.value, sent = 0");
        if (!upsert) {
            return upsert.error();
        }
        upsert->bind(1, name);
        upsert->bind(2, value);
        return run(*upsert);
    }

    // Properties that are set, as a JSON object.
    Result<nlohmann::json> currentProperties() {
        auto select =
            prepare("SELECT name, value FROM user_properties WHERE value IS NOT NULL ORDER BY name");
        if (!select) {
            return select.error();
        }
        // With no rows this stays {}, which is what events then store and what markSent compares.
        nlohmann::json properties = nlohmann::json::object();
        // Both columns are dereferenced directly; the query's WHERE clause keeps rows with a NULL
        // value out.
        const Status read =
            readRows(*select, [&](const sqlite::Statement& row) { properties[*row.text(0)] = *row.text(1); });
        if (!read) {
            return read.error();
        }
        return properties;
    }

    Result<bool> hasUnsentProperties() {
        // Rows with a NULL value count too, so a removal alone is enough to cause an upload.
        auto select = prepare("SELECT EXISTS (SELECT 1 FROM user_properties WHERE sent = 0)");
        if (!select) {
            return select.error();
        }
        bool exists = false;
        const Status read =
            readRows(*select, [&](const sqlite::Statement& row) { exists = row.integer(0) != 0; });
        if (!read) {
            return read.error();
        }
        return exists;
    }

    Result<std::vector<Event>> oldestEvents(int limit) {
        auto select = prepare(
            "SELECT id, name, parameters, user_properties, timestamp_ms FROM events ORDER BY id LIMIT ?1");
        if (!select) {
            return select.error();
        }
        select->bind(1, limit);
        std::vector<Event> events;
        const Status read = readRows(*select, [&](const sqlite::Statement& row) {
            // The parameters stay optional here, so an event logged without them is sent without
            // that field rather than with an empty object.
            events.push_back(Event{row.integer(0), row.text(1).value_or(""), row.text(2),
                                   row.text(3).value_or("{}"), row.integer(4)});
        });
        if (!read) {
            return read.error();
        }
        return events;
    }

    // Call this only after the batch was accepted, because it deletes the events up to
    // lastEventId. An id of 0 deletes none, as ids start at 1.
    Status markSent(std::int64_t lastEventId, const nlohmann::json& sentProperties) {
        auto remove = prepare("DELETE FROM events WHERE id <= ?1");
        if (!remove) {
            return remove.error();
        }
        remove->bind(1, lastEventId);
        if (Status removed = run(*remove); !removed) {
            return removed;
        }
        // Only properties still holding the value that went out count as sent.
        auto properties = currentProperties();
        if (!properties) {
            return properties.error();
        }
        // sentProperties was read before the request. If the set has changed since, the flags are
        // left alone and the current values go out in a later upload. If it matches, the removal
        // rows can go too, since the batch already lacked those names.
        if (*properties == sentProperties) {
            return exec(
                "UPDATE user_properties SET sent = 1; DELETE FROM user_properties WHERE value IS NULL;");
        }
        return {};
    }
};

Analytics& Analytics::shared() {
    // Never destroyed: see DispatchQueue.h.
    static auto* instance = new Analytics(Installations::installations());
    return *instance;
}

void Analytics::logEvent(const std::string& name, std::optional<AnalyticsParameters> parameters) {
    shared().log(name, std::move(parameters));
}

void Analytics::setUserProperty(std::optional<std::string> value, const std::string& name) {
    shared().setProperty(std::move(value), name);
}

Analytics::Analytics(Installations& installations)
    : m_installations(installations),
      m_queue(DispatchQueue::make("korvane.analytics", DispatchQueue::Kind::Serial,
                                  QualityOfService::Background)) {}

Analytics::~Analytics() {
    // On the queue, so no task of this object is running; delayed uploads then find m_alive gone.
    m_queue->sync([this] {
        m_alive.reset();
        m_store.reset();
    });
}

void Analytics::configure(const ServicesConfiguration& configuration) {
    m_queue->async([this, configuration] {
        m_configuration = configuration;
        // Dropping the store makes the next openStore use the new data directory.
        m_store.reset();
        // An upload planned under the old configuration gives way to one planned under this one.
        ++m_uploadGeneration;
        // The earlier task will return without touching this flag, so it is cleared here;
        // otherwise scheduleUpload would plan nothing.
        m_uploadScheduled = false;
        scheduleUpload();
    });
}

void Analytics::log(const std::string& name, std::optional<AnalyticsParameters> parameters) {
    if (!isValidName(name)) {
        consoleLog("Analytics: dropped an event with an invalid name");
        return;
    }
    std::optional<std::string> parametersText;
    if (parameters) {
        // The parameters become text on the caller's thread, so the queued task carries only
        // strings.
        parametersText = jsonText(parametersJson(*parameters));
    }
    m_queue->async([this, name, parametersText] {
        Status stored = openStore();
        if (stored) {
            stored = m_store->insertEvent(name, parametersText);
        }
        if (!stored) {
            consoleLog("Analytics: could not queue an event: " + stored.error().localizedDescription());
            return;
        }
        scheduleUpload();
    });
}

void Analytics::setProperty(std::optional<std::string> value, const std::string& name) {
    if (!isValidName(name)) {
        consoleLog("Analytics: dropped a user property with an invalid name");
        return;
    }
    m_queue->async([this, value, name] {
        Status stored = openStore();
        if (stored) {
            stored = m_store->setProperty(name, value);
        }
        if (!stored) {
            consoleLog("Analytics: could not keep a user property: " + stored.error().localizedDescription());
            return;
        }
        scheduleUpload();
    });
}

// An upload already planned stays planned; it later sends whatever has arrived since, or finds
// nothing to do. The completion runs on the serial queue, so a slow one holds up the tasks behind
// it.
void Analytics::flush(std::function<void(Status)> completion) {
    m_queue->async([this, completion = std::move(completion)] {
        if (m_configuration.analyticsURL.empty()) {
            completion(Error(kAnalyticsErrorDomain, 1, "no analytics endpoint is configured"));
            return;
        }
        completion(uploadPending());
    });
}

void Analytics::scheduleUpload() {
    if (m_configuration.analyticsURL.empty() || m_uploadScheduled) {
        return;  // nothing leaves the machine without an endpoint
    }
    // One planned upload serves everything queued during the delay: ten events logged in a row
    // lead to one task, not ten.
    m_uploadScheduled = true;
    m_queue->asyncAfter(m_configuration.analyticsUploadDelay,
                        [this, alive = std::weak_ptr<int>(m_alive), generation = m_uploadGeneration] {
                            // The liveness test must come first, because m_uploadGeneration is
                            // read through this, which may be gone. A task planned at generation 1
                            // does nothing once configure has moved on to 2, and leaves
                            // m_uploadScheduled to the newer task.
                            if (!alive.lock() || generation != m_uploadGeneration) {
                                return;
                            }
                            m_uploadScheduled = false;
                            if (Status sent = uploadPending(); !sent) {
                                // Kept for the next event or the next launch.
                                consoleLog("Analytics upload failed: " + sent.error().localizedDescription());
                            }
                        });
}

// Runs on the queue and blocks it until the requests are done. Callers check that an endpoint is
// set; this does not. It returns at the first failure, keeping batches already acknowledged out of
// the queue and the rest in it.
Status Analytics::uploadPending() {
    if (Status opened = openStore(); !opened) {
        return opened;
    }
    while (true) {
        auto events = m_store->oldestEvents(kEventsPerBatch);
        auto unsentProperties = m_store->hasUnsentProperties();
        auto properties = m_store->currentProperties();
        if (!events || !unsentProperties || !properties) {
            return !events             ? events.error()
                   : !unsentProperties ? unsentProperties.error()
                                       : properties.error();
        }
        // With no events but an unsent property, a batch with an empty event list still goes out.
        if (events->empty() && !*unsentProperties) {
            return {};
        }
        nlohmann::json batch = {{"app_instance_id", m_installations.installationID()},
                                {"app_version", m_configuration.appVersion},
                                {"user_properties", *properties},
                                {"events", nlohmann::json::array()}};
        for (const auto& event : *events) {
            // The stored texts are parsed back so that they nest as JSON objects instead of quoted
            // strings. Parsing runs with exceptions off, so damaged text does not throw on the
            // queue.
            nlohmann::json item = {
                {"name", event.name},
                {"timestamp_ms", event.timestamp},
                {"user_properties", nlohmann::json::parse(event.userProperties, nullptr, false)}};
            if (event.parameters) {
                item["parameters"] = nlohmann::json::parse(*event.parameters, nullptr, false);
            }
            batch["events"].push_back(std::move(item));
        }
        HttpRequest request{
            m_configuration.analyticsURL, "POST", jsonText(batch), {"Content-Type: application/json"}};
        HttpLimits limits{m_configuration.connectTimeout, m_configuration.totalTimeout, 64 * 1024,
                          m_configuration.caFile};
        if (auto sent = performHttpRequest(request, limits); !sent) {
            return sent.error();
        }
        // Events come ordered by id, so the last one has the highest and markSent can delete the
        // batch with a single bound.
        const std::int64_t lastId = events->empty() ? 0 : events->back().id;
        if (Status marked = m_store->markSent(lastId, *properties); !marked) {
            return marked;
        }
        // A short batch means the queue is drained: 250 events go as 100, 100 and 50, then the
        // loop ends. After exactly 200, a third pass finds nothing and returns above.
        if (events->size() < static_cast<std::size_t>(kEventsPerBatch)) {
            return {};
        }
    }
}

// Opens the store on first need; later calls return at once until configure drops it.
Status Analytics::openStore() {
    if (m_store) {
        return {};
    }
    std::string path = ":memory:";  // without a data directory the queue lives as long as the process
    if (!m_configuration.dataDirectory.isEmpty()) {
        if (Status made = FileManager::createDirectory(m_configuration.dataDirectory, true); !made) {
            return made;
        }
        path = m_configuration.dataDirectory.appendingPathComponent("analytics.sqlite").path();
    }
    auto opened = std::make_unique<Store>();
    if (Status status = opened->open(path); !status) {
        return status;
    }
    // The member is set only after a successful open, so a failure leaves it empty and the next
    // call tries again.
    m_store = std::move(opened);
    return {};
}

}  // namespace korvane
