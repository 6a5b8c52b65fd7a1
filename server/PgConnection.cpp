/*
 * Drives one libpq session in two ways: Exec, Pipeline and ExecScript block the calling thread,
 * while Send runs as a coroutine that suspends in Wait until the socket is ready and collects
 * answers through Next. Both ways open the session on demand and share the table of prepared
 * statements, which is emptied whenever the session closes. Failures end in Fail, when there may
 * be a server answer to quote, or in Lost, when the session can no longer be relied on; both throw
 * PgError. PgTransaction wraps the blocking way in BEGIN and COMMIT or ROLLBACK.
 */
#include "server/PgConnection.h"

#include <poll.h>

#include <cstdlib>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libpq-fe.h>

namespace asio = boost::asio;

PgResult::PgResult(pg_result* r) : r_(r) {}
// The source is left with null, so the libpq result is cleared once, by its last holder.
PgResult::PgResult(PgResult&& o) noexcept : r_(o.r_) {
    o.r_ = nullptr;
}
PgResult::~PgResult() {
    if (r_) PQclear(r_);
}
int PgResult::rows() const {
    return PQntuples(r_);
}
bool PgResult::isNull(int row, int col) const {
    return PQgetisnull(r_, row, col) != 0;
}
// The length comes from libpq rather than from a terminator. An SQL null reads as an empty string
// here and as 0 in int64, so callers that care ask isNull first.
std::string PgResult::text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
}
int64_t PgResult::int64(int row, int col) const {
    return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10);
}

PgConnection::PgConnection(std::string conninfo) : conninfo_(std::move(conninfo)) {}

PgConnection::PgConnection(std::string conninfo, asio::any_io_executor executor)
    : conninfo_(std::move(conninfo)), executor_(std::move(executor)) {}

PgConnection::~PgConnection() {
    Close();
}

void PgConnection::Close() {
    // The socket is libpq's: the event loop lets go of it before libpq closes it.
    if (socket_) {
        socket_->release();
        socket_.reset();
    }
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    // Prepared names live in the server's session and die with it. An entry kept here would make
    // the next session run a name it never prepared.
    prepared_.clear();
}

bool PgConnection::IsOpen() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::EnsureOpen() {
    if (IsOpen()) return;
    Close();
    // A bounded wait for a database that does not answer, so a request fails instead of hanging,
    // and a statement (a lock wait too) that takes longer than 15 s is cut rather than held.
    const char* keys[] = {"dbname", "connect_timeout", "application_name", "options", nullptr};
    const char* values[] = {conninfo_.c_str(), "3", "pinata-server", "-c statement_timeout=15000", nullptr};
    // The last argument lets libpq expand the dbname value as a whole connection string. The keys
    // after it in the array win over the same settings inside that string.
    conn_ = PQconnectdbParams(keys, values, 1);
    // The server's notices ("already exists, skipping") are no news to an operator.
    if (conn_)
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // The text belongs to conn_, so it is copied before Close frees it.
        std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        Close();
        throw PgError("", "cannot connect to " + Describe(conninfo_) + ": " + why, true);
    }
    if (executor_) {
        if (PQsetnonblocking(conn_, 1) != 0) Lost("cannot use the connection without blocking");
        socket_.emplace(*executor_, PQsocket(conn_));
    }
}

// A failed transaction counts too, since the server refuses further work in it until a rollback. A
// closed connection has none.
bool PgConnection::InTransaction() const {
    if (!conn_) return false;
    const auto t = PQtransactionStatus(conn_);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}

// Suspends until the socket can be read or written. On an error it throws through Lost, which also
// destroys the socket, so nothing may touch socket_ afterwards.
asio::awaitable<void> PgConnection::Wait(bool write) {
    boost::system::error_code ec;
    // A wait re-arms the socket in the event loop, so an answer that came before it still counts.
    co_await socket_->async_wait(write ? asio::posix::stream_descriptor::wait_write
                                       : asio::posix::stream_descriptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) Lost("the connection failed");
}

// Gives the next result, which the caller must clear, or null at the end of one statement's
// answer. PQgetResult would block while libpq is busy, so input is read until it is not.
asio::awaitable<pg_result*> PgConnection::Next() {
    while (PQisBusy(conn_)) {
        co_await Wait(false);
        if (PQconsumeInput(conn_) != 1) Lost("a statement failed");
    }
    co_return PQgetResult(conn_);
}

// Queues preparations, statements and a sync, flushes them, then reads the answers in the same
// order. The statements are taken by reference and must outlive the coroutine, because items point
// at their text. Without a BEGIN or COMMIT of their own they form one implicit transaction, so a
// failure also undoes those before it.
asio::awaitable<std::vector<PgResult>> PgConnection::Send(const std::vector<PgStatement>& statements) {
    // An idle connection that the database closed meanwhile (it restarted: a last error, then the
    // end) shows it by being readable, as it has nothing else to say unasked: a new one is opened
    // rather than the request failed on the old one.
    if (conn_ && !InTransaction()) {
        // The zero timeout makes this a glance at the socket, not a wait. It is skipped inside a
        // transaction, which a new session could not continue.
        pollfd p{PQsocket(conn_), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) Close();
    }
    EnsureOpen();
    if (PQenterPipelineMode(conn_) != 1) Lost("cannot send statements together");
    // What the flight holds, in order: each statement, after its preparation when it is new here.
    struct Item {
        bool prepare;
        const std::string* sql;
        std::string name;
    };
    std::vector<Item> items;
    items.reserve(statements.size() + 2);
    std::vector<const char*> values;
    for (const auto& s : statements) {
        std::string name;
        if (auto it = prepared_.find(s.sql); it != prepared_.end()) {
            name = it->second;
        } else {
            // A text that appears twice in one flight is prepared once. With A, A, B all new and
            // nextName_ at 0, the items are prepare a0, run a0, run a0, prepare a1, run a1: five
            // answers to read, three results to return.
            for (const auto& i : items)
                if (i.prepare && *i.sql == s.sql) name = i.name;
            if (name.empty()) {
                // The counter never goes back, so a name whose preparation failed is not used
                // again. The letter keeps these names apart from those Prepared makes.
                name = "a" + std::to_string(nextName_++);
                if (PQsendPrepare(conn_, name.c_str(), s.sql.c_str(), static_cast<int>(s.params.size()),
                                  nullptr) != 1)
                    Lost("cannot send a statement");
                items.push_back({true, &s.sql, name});
            }
        }
        values.clear();
        // An absent parameter is sent as a null pointer, which libpq takes as SQL NULL. The
        // pointers need to hold just until the send call returns, as libpq copies the values into
        // its own buffer.
        for (const auto& p : s.params)
            values.push_back(p ? p->c_str() : nullptr);
        if (PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                nullptr, 0) != 1)
            Lost("cannot send a statement");
        items.push_back({false, &s.sql, std::move(name)});
    }
    if (PQpipelineSync(conn_) != 1) Lost("cannot send a statement");
    for (;;) {
        // Zero means everything has left libpq's buffer; a positive answer means the socket took
        // only part of it, so the loop waits for room and tries again.
        const int f = PQflush(conn_);
        if (f == 0) break;
        if (f < 0) Lost("cannot send a statement");
        co_await Wait(true);
        if (PQconsumeInput(conn_) != 1) Lost("cannot send a statement");
    }

    std::vector<PgResult> out;
    out.reserve(statements.size());
    // Owned here so that a throw from Lost or Next in the middle of reading still frees the first
    // error.
    std::unique_ptr<pg_result, void (*)(pg_result*)> failed(nullptr, PQclear);
    for (const Item& item : items) {
        pg_result* r = co_await Next();
        if (!r) Lost("a statement failed");
        const auto status = PQresultStatus(r);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        // Recorded only once the server has confirmed it. A preparation that failed or was skipped
        // stays unknown and is sent again next time.
        if (ok && item.prepare) {
            prepared_.emplace(*item.sql, item.name);
            PQclear(r);
        } else if (ok) {
            out.emplace_back(r);
        } else if (!failed && status != PGRES_PIPELINE_ABORTED) {
            failed.reset(r);
        } else {
            PQclear(r);
        }
        // A lost connection answers nothing more: say so with what it said last.
        if (PQstatus(conn_) != CONNECTION_OK) {
            if (failed) Fail(failed.release(), "a statement failed");
            Lost("a statement failed");
        }
        // Each statement's answer ends with a null.
        while (pg_result* extra = co_await Next())
            PQclear(extra);
    }
    // The sync has a result of its own, with no closing null after it, so one read is enough.
    pg_result* sync = co_await Next();
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    if (sync) PQclear(sync);
    if (!synced || PQexitPipelineMode(conn_) != 1) Lost("a statement failed");
    // Thrown after pipeline mode has ended, so an ordinary statement error leaves the connection
    // usable.
    if (failed) Fail(failed.release(), "a statement failed");
    co_return out;
}

// Takes ownership of r, which may be null. The state and message are copied out before PQclear,
// since they point into the result.
void PgConnection::Fail(pg_result* r, const std::string& what) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = r ? PQresultErrorMessage(r) : "";
    if (message.empty() && conn_) message = PQerrorMessage(conn_);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    std::string sqlState = state ? state : "";
    if (r) PQclear(r);
    // Class 08 is a connection exception and the three 57P codes are a server shutting down,
    // crashing or not yet accepting sessions. They count as lost even while libpq still reports
    // the connection as good. A 23505, by contrast, leaves it open.
    const bool lost = !conn_ || PQstatus(conn_) != CONNECTION_OK || sqlState.rfind("08", 0) == 0 ||
                      sqlState == "57P01" || sqlState == "57P02" || sqlState == "57P03";
    if (lost) Close();
    throw PgError(sqlState, what + ": " + message, lost);
}

// Closes the connection even if libpq calls it good, because a half-sent or half-read flight
// leaves it unusable. The message is copied first, as Close frees it.
void PgConnection::Lost(const std::string& what) {
    std::string message = conn_ ? PQerrorMessage(conn_) : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    Close();
    throw PgError("", what + ": " + message, true);
}

// Needs an open connection. With two statements known, the next one is named s2. The returned
// reference stays valid while others are added, since an unordered_map does not move its elements;
// Pipeline relies on that.
const std::string& PgConnection::Prepared(const std::string& sql, int params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        std::string name = std::to_string(prepared_.size());
        name.insert(name.begin(), 's');
        pg_result* r = PQprepare(conn_, name.c_str(), sql.c_str(), params, nullptr);
        if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) Fail(r, "cannot prepare a statement");
        PQclear(r);
        it = prepared_.emplace(sql, std::move(name)).first;
    }
    return it->second;
}

PgResult PgConnection::Exec(const std::string& sql, const std::vector<PgParam>& params) {
    EnsureOpen();
    const std::string& name = Prepared(sql, static_cast<int>(params.size()));
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    pg_result* r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                                  nullptr, nullptr, 0);
    // No result at all, as when memory runs out, is treated as a fatal error, and Fail then takes
    // its text from the connection.
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(r, "a statement failed");
    return PgResult(r);
}

// Each text new to the session costs a round trip of its own before the flight, and one that fails
// to prepare throws before any statement has run. The answers are then read as in Send, but
// blocking.
std::vector<PgResult> PgConnection::Pipeline(const std::vector<PgStatement>& statements) {
    EnsureOpen();
    // Prepared first, one by one: a statement is new to a connection only once.
    std::vector<const std::string*> names;
    for (const auto& s : statements)
        names.push_back(&Prepared(s.sql, static_cast<int>(s.params.size())));
    if (PQenterPipelineMode(conn_) != 1) Lost("cannot send statements together");
    for (size_t i = 0; i < statements.size(); ++i) {
        std::vector<const char*> values;
        for (const auto& p : statements[i].params)
            values.push_back(p ? p->c_str() : nullptr);
        if (PQsendQueryPrepared(conn_, names[i]->c_str(), static_cast<int>(values.size()), values.data(),
                                nullptr, nullptr, 0) != 1)
            Lost("cannot send a statement");
    }
    if (PQpipelineSync(conn_) != 1) Lost("cannot send a statement");

    std::vector<PgResult> out;
    out.reserve(statements.size());
    // A plain pointer, so each way out must either clear it or hand it to Fail.
    pg_result* failed = nullptr;
    for (size_t i = 0; i < statements.size(); ++i) {
        pg_result* r = PQgetResult(conn_);
        if (!r) {
            if (failed) PQclear(failed);
            Lost("a statement failed");
        }
        const auto status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            out.emplace_back(r);
        else if (!failed && status != PGRES_PIPELINE_ABORTED)
            failed = r;
        else
            PQclear(r);
        // A lost connection answers nothing more: say so with what it said last.
        if (PQstatus(conn_) != CONNECTION_OK) {
            if (failed) Fail(failed, "a statement failed");
            Lost("a statement failed");
        }
        // Each statement's answer ends with a null.
        while (pg_result* extra = PQgetResult(conn_))
            PQclear(extra);
    }
    pg_result* sync = PQgetResult(conn_);
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    if (sync) PQclear(sync);
    if (!synced || PQexitPipelineMode(conn_) != 1) {
        if (failed) PQclear(failed);
        Lost("a statement failed");
    }
    if (failed) Fail(failed, "a statement failed");
    return out;
}

// PQexec stops at the first error and returns the last result, so checking that one covers the
// whole script.
void PgConnection::ExecScript(const std::string& sql) {
    EnsureOpen();
    pg_result* r = PQexec(conn_, sql.c_str());
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(r, "a statement failed");
    PQclear(r);
}

// Copies named fields out of the parsed options instead of cutting the string, so other settings
// cannot slip through. For host=db1 port=5433 dbname=docs it gives: database "docs" at db1:5433.
// The parser's own error is dropped, as it may quote the input.
std::string PgConnection::Describe(const std::string& conninfo) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
    if (!opts) {
        if (err) PQfreemem(err);
        return "a database (its address does not parse)";
    }
    std::string host, port, db;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (!o->val) continue;
        const std::string k = o->keyword;
        if (k == "host" || k == "hostaddr") host = o->val;
        if (k == "port") port = o->val;
        if (k == "dbname") db = o->val;
    }
    PQconninfoFree(opts);
    std::string out = "database \"" + (db.empty() ? std::string("(default)") : db) + "\" at " +
                      (host.empty() ? std::string("the default host") : host);
    if (!port.empty()) out += ":" + port;
    return out;
}

// If BEGIN throws, the object never exists and its destructor does not run, so no rollback is
// sent.
PgTransaction::PgTransaction(PgConnection& c) : c_(c) {
    c_.ExecScript("BEGIN");
}

PgTransaction::~PgTransaction() {
    if (!open_) return;
    // A destructor that let an exception out while another is unwinding would end the process.
    try {
        if (c_.IsOpen()) c_.ExecScript("ROLLBACK");
    } catch (...) { // the connection went away: the server rolls back by itself
    }
}

void PgTransaction::Commit() {
    // Cleared before sending, so the destructor sends no ROLLBACK after a COMMIT that threw.
    open_ = false;
    c_.ExecScript("COMMIT");
}

void PgTransaction::Rollback() {
    open_ = false;
    if (c_.IsOpen()) c_.ExecScript("ROLLBACK");
}
