#pragma once
// One libpq connection, used by one caller at a time. Statements are prepared on first use and kept
// for the life of the connection; a lost connection is re-opened before the next use. A connection
// made with an executor is driven without blocking (Send): its socket is watched by that executor's
// event loop, so no thread waits on the database.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

struct pg_conn;
struct pg_result;

// A failed statement: the SQLSTATE (empty when the connection itself failed) and the server's text.
class PgError : public std::runtime_error {
public:
    PgError(std::string sqlState, const std::string& message, bool connectionLost)
        : std::runtime_error(message), sqlState_(std::move(sqlState)), connectionLost_(connectionLost) {}
    const std::string& sqlState() const { return sqlState_; }
    bool connectionLost() const { return connectionLost_; }
    bool uniqueViolation() const { return sqlState_ == "23505"; }

private:
    std::string sqlState_;
    bool connectionLost_;
};

class PgResult {
public:
    explicit PgResult(pg_result* r);
    PgResult(PgResult&& o) noexcept;
    PgResult& operator=(PgResult&&) = delete;
    ~PgResult();

    int rows() const;
    bool isNull(int row, int col) const;
    std::string text(int row, int col) const;
    int64_t int64(int row, int col) const;

private:
    pg_result* r_;
};

using PgParam = std::optional<std::string>;

struct PgStatement {
    std::string sql;
    std::vector<PgParam> params;
};

class PgConnection {
public:
    explicit PgConnection(std::string conninfo);
    // For Send: the socket is watched on `executor`.
    PgConnection(std::string conninfo, boost::asio::any_io_executor executor);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Opens the connection when it is not open; throws PgError when the database cannot be reached.
    void EnsureOpen();
    bool IsOpen() const;
    void Close();

    // Runs one statement (prepared once per connection) with text parameters.
    PgResult Exec(const std::string& sql, const std::vector<PgParam>& params = {});
    // Sends the statements in one flight (pipeline mode) and waits for their answers: one round trip
    // for all. The first that fails is thrown as by Exec; those after it were skipped.
    std::vector<PgResult> Pipeline(const std::vector<PgStatement>& statements);
    // Runs text that may hold several statements, without parameters (migrations, BEGIN/COMMIT).
    void ExecScript(const std::string& sql);

    // As Pipeline, without blocking a thread: the statements (and the preparation of those new to
    // this connection) go in one flight, and the coroutine resumes when their answers are in. Only
    // for a connection made with an executor.
    boost::asio::awaitable<std::vector<PgResult>> Send(const std::vector<PgStatement>& statements);
    // Whether a transaction is open or failed on this connection (it must be rolled back before
    // anyone else uses it).
    bool InTransaction() const;

    // What a log may show of a connection string: host, port and database, never a password.
    static std::string Describe(const std::string& conninfo);

private:
    [[noreturn]] void Fail(pg_result* r, const std::string& what);
    [[noreturn]] void Lost(const std::string& what);
    const std::string& Prepared(const std::string& sql, int params);
    boost::asio::awaitable<void> Wait(bool write);
    boost::asio::awaitable<pg_result*> Next();

    std::string conninfo_;
    std::optional<boost::asio::any_io_executor> executor_;
    std::optional<boost::asio::posix::stream_descriptor> socket_;
    pg_conn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> prepared_; // statement text -> its name
    int nextName_ = 0;
};

// BEGIN ... COMMIT; rolls back when left by an exception while the connection still stands.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& c);
    ~PgTransaction();
    void Commit();
    void Rollback();

private:
    PgConnection& c_;
    bool open_ = true;
};
