// A small owning layer over SQLite for the stores that keep their state in a database file (the
// photo library's catalog, the analytics queue): one connection, prepared statements that finalize
// themselves, and failures turned into the owner's Error with SQLite's own text kept. Values only
// ever travel as bound parameters; the SQL text is the caller's fixed text. SQLite stays behind
// this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvane::sqlite {

// Where a step left a statement.
enum class Step { Row, Done, Failed };

// One prepared statement, finalized when destroyed. Made by Database::prepare; used on the thread
// that uses its Database, and never outlives it.
class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Binds the whole of `text`, or NULL when there is none, to the 1-based parameter `index`.
    void bind(int index, const std::optional<std::string>& text);
    void bind(int index, std::int64_t value);

    // Moves to the next row; Failed leaves the cause with the Database (Database::error).
    Step step();

    // A column of the current row, 0-based. NULL reads as none, or 0.
    std::optional<std::string> text(int column) const;
    std::int64_t integer(int column) const;

private:
    friend class Database;
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}

    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

// One connection, closed when destroyed. Used on one thread at a time (its owner's queue); opened
// in SQLite's serialized mode all the same.
class Database {
public:
    // Makes the owner's Error from SQLite's result code and a message "<context>: <SQLite's text>".
    using ErrorMaker = std::function<Error(int code, const std::string& message)>;

    explicit Database(ErrorMaker makeError);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens, or creates, the database file at `path` (":memory:" for one that lives in memory);
    // a statement meeting another connection's lock waits up to `busyTimeout` before it fails.
    // Called once.
    Status open(const std::string& path, std::chrono::milliseconds busyTimeout, const std::string& context);

    // Runs fixed SQL text without parameters: one statement or several separated by semicolons.
    Status exec(const char* sql, const std::string& context);

    // A statement for one fixed SQL text whose values come as `?` parameters; the caller binds,
    // then runs or steps it. Fails when SQLite cannot prepare the text.
    Result<Statement> prepare(const char* sql, const std::string& context);

    // Steps `statement` to its end, handing every row to `onRow` (when given); fails at the first
    // step that fails.
    Status run(Statement& statement, const std::string& context,
               const std::function<void(const Statement&)>& onRow = {});

    // The row id of the latest successful INSERT on this connection.
    std::int64_t lastInsertRowId() const;

    // The connection's latest failure as the owner's Error, under `context`.
    Error error(const std::string& context) const;

private:
    ErrorMaker m_makeError;
    sqlite3* m_db = nullptr;
};

}  // namespace korvane::sqlite
