// The SQLite layer: values go in and come out whole (NULL, embedded NUL bytes, 64-bit integers),
// every row reaches the handler, and each kind of failure comes back through the owner's error
// maker with the caller's context and SQLite's own code and text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/sqlite/Database.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using sqlite::Database;
using sqlite::Statement;
using sqlite::Step;

constexpr const char* kDomain = "test.sqlite";

// Gives errors a domain that exists in this test alone, so a matching domain proves that the error
// went through this maker.
Database::ErrorMaker testErrors() {
    return [](int code, const std::string& message) { return Error(kDomain, code, message); };
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a
        // database that did not open.
        ASSERT_TRUE(db.open(dir.file("test.sqlite"), std::chrono::milliseconds(100), "opening"));
        ASSERT_TRUE(db.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT UNIQUE, number INTEGER);",
                            "creating"));
    }

    // Adds one row, with nullopt standing for NULL. A failure to prepare and a failure to run both
    // come back as the returned Status, which tells them apart by its context.
    Status insert(const std::optional<std::string>& name, std::int64_t number) {
        auto statement = db.prepare("INSERT INTO items (name, number) VALUES (?1, ?2)", "preparing");
        if (!statement)
            return statement.error();
        // Placeholders are numbered from 1, while the columns read back through row.text(0) and
        // row.integer(1) are numbered from 0.
        statement->bind(1, name);
        statement->bind(2, number);
        return db.run(*statement, "inserting");
    }

    // Declared before db and so destroyed after it: the folder is there for as long as the
    // database object lives.
    test::TemporaryDirectory dir;
    Database db{testErrors()};
};

TEST_F(DatabaseTest, ValuesComeBackWholeAndEveryRowReachesTheHandler) {
    // The length is needed: without it the string would end at the NUL and hold just "a".
    const std::string withNul("a\0b", 3);
    ASSERT_TRUE(insert(withNul, 1));
    EXPECT_EQ(db.lastInsertRowId(), 1);
    ASSERT_TRUE(insert(std::nullopt, INT64_C(1) << 40));
    // An empty string has to stay distinct from the NULL of the row before it.
    ASSERT_TRUE(insert(std::string(), -7));

    auto select = db.prepare("SELECT name, number FROM items WHERE number < ?1 ORDER BY id", "preparing");
    ASSERT_TRUE(select);
    // The bound tests 64-bit binding too. Cut to 32 bits, 1 << 41 would be 0 and only the row with
    // -7 would match.
    select->bind(1, INT64_C(1) << 41);
    std::vector<std::pair<std::optional<std::string>, std::int64_t>> rows;
    ASSERT_TRUE(db.run(*select, "reading",
                       [&](const Statement& row) { rows.emplace_back(row.text(0), row.integer(1)); }));
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> expected = {
        {withNul, 1}, {std::nullopt, INT64_C(1) << 40}, {std::string(), -7}};
    EXPECT_EQ(rows, expected);
}

TEST_F(DatabaseTest, AStepThatFailsIsReportedWithItsContextCodeAndText) {
    ASSERT_TRUE(insert(std::string("twice"), 1));
    // The name column is UNIQUE, so the same name fails although the number differs.
    Status again = insert(std::string("twice"), 2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().domain(), kDomain);
    EXPECT_EQ(again.error().code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(again.error().localizedDescription(), "inserting: UNIQUE constraint failed: items.name");

    auto statement = db.prepare("INSERT INTO items (name) VALUES ('twice')", "preparing");
    ASSERT_TRUE(statement);
    // Stepping directly gives just the outcome; the error with its context is made by db.run, as
    // used in insert().
    EXPECT_EQ(statement->step(), Step::Failed);
}

TEST_F(DatabaseTest, BadSqlIsReportedWhenPreparedOrExecuted) {
    auto statement = db.prepare("SELEKT 1", "preparing");
    ASSERT_FALSE(statement);
    EXPECT_EQ(statement.error().code(), SQLITE_ERROR);
    EXPECT_EQ(statement.error().localizedDescription(), "preparing: near \"SELEKT\": syntax error");

    // Well-formed SQL this time: it fails because SetUp has already created the table.
    Status executed = db.exec("CREATE TABLE items (id INTEGER);", "creating again");
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().localizedDescription(), "creating again: table items already exists");
}

TEST(Database, AFileThatCannotBeOpenedIsReportedWithItsContext) {
    test::TemporaryDirectory dir;
    // Without the fixture, whose SetUp would have opened a database successfully.
    Database db(testErrors());
    // SQLite creates a missing database file but not the folders above it, so the open fails.
    const std::string path = dir.file("missing/folder/test.sqlite");
    Status opened = db.open(path, std::chrono::milliseconds(100), "opening " + path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().domain(), kDomain);
    EXPECT_EQ(opened.error().code(), SQLITE_CANTOPEN);
    EXPECT_EQ(opened.error().localizedDescription(), "opening " + path + ": unable to open database file");
}

}  // namespace
}  // namespace korvane
