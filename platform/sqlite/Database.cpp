/*
 * Ties SQLite's connection and statements to C++ lifetimes and turns failures into the owner's
 * Error. A caller prepares a Statement, binds its values, then lets Database::run step it to the
 * end or steps it directly. A failed step returns only Step::Failed; the cause stays with the
 * connection, so error has to be called before another call there replaces it.
 */
#include "platform/sqlite/Database.h"

#include <sqlite3.h>

namespace korvane::sqlite {

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

void Statement::bind(int index, const std::optional<std::string>& text) {
    if (!text) {
        sqlite3_bind_null(m_statement.get(), index);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may go
    // away before the statement is stepped.
    sqlite3_bind_text(m_statement.get(), index, text->data(), static_cast<int>(text->size()),
                      SQLITE_TRANSIENT);
}

void Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_statement.get(), index, value);
}

Step Statement::step() {
    switch (sqlite3_step(m_statement.get())) {
        case SQLITE_ROW:
            return Step::Row;
        case SQLITE_DONE:
            return Step::Done;
        default:
            return Step::Failed;
    }
}

std::optional<std::string> Statement::text(int column) const {
    // The type is asked first, since reading the text may convert the value and leave its type
    // undefined. An empty string is not NULL and comes back as an empty string.
    if (sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement.get(), column)));
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(m_statement.get(), column);
}

Database::Database(ErrorMaker makeError) : m_makeError(std::move(makeError)) {}

Database::~Database() {
    // SQLite refuses to close while a statement is unfinalized, so every Statement must be
    // destroyed before this runs.
    sqlite3_close(m_db);
}

Status Database::open(const std::string& path, std::chrono::milliseconds busyTimeout,
                      const std::string& context) {
    if (sqlite3_open_v2(path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle, which supplies the message here and is
        // closed by the destructor.
        return error(context);
    }
    sqlite3_busy_timeout(m_db, static_cast<int>(busyTimeout.count()));
    return {};
}

Status Database::exec(const char* sql, const std::string& context) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error(context);
    }
    return {};
}

Result<Statement> Database::prepare(const char* sql, const std::string& context) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return error(context);
    }
    return Statement(statement);
}

// Rows already handed to onRow are not taken back when a later step fails.
Status Database::run(Statement& statement, const std::string& context,
                     const std::function<void(const Statement&)>& onRow) {
    Step step = Step::Row;
    while ((step = statement.step()) == Step::Row) {
        if (onRow)
            onRow(statement);
    }
    if (step != Step::Done) {
        return error(context);
    }
    return {};
}

std::int64_t Database::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

Error Database::error(const std::string& context) const {
    // Without a connection (no memory for one) SQLite answers "out of memory" with its NOMEM code.
    return m_makeError(sqlite3_errcode(m_db), context + ": " + sqlite3_errmsg(m_db));
}

}  // namespace korvane::sqlite
