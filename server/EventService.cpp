/*
 * Stores events and lists them over several databases. An append checks the body, picks one
 * database by the player's id and inserts there, leaving it to a unique index to tell a new event
 * from a repeat. A listing asks each database in turn, merges the rows by id and cuts them to the
 * limit.
 */
#include "server/EventService.h"

#include <algorithm>
#include <chrono>

#include "server/ApiError.h"
#include "server/DocPath.h"
#include "server/DocumentService.h"

using engine::DocValue;

namespace {
// An event already rendered as JSON, with its id kept apart so that sorting needs no parsing.
struct Row {
    int64_t id = 0;
    std::string text;
};
} // namespace

boost::asio::awaitable<Reply> EventService::Append(DocValue body, const std::string& player) {
    if (!body.is_object()) throw ApiError::BadRequest("the event must be a JSON object");
    std::optional<std::string> eventId;
    // A null eventId counts as absent. Only the operator may omit it, and such events are never
    // deduplicated, because the unique index leaves out null ids.
    if (auto id = body.find("eventId"); id != body.end() && !id->is_null()) {
        if (!id->is_string() || !DocumentService::IsRequestId(id->get<std::string>()))
            throw ApiError::BadRequest("eventId must be 16 to 64 characters of A-Z a-z 0-9 _ -");
        eventId = id->get<std::string>();
    } else if (!player.empty()) {
        throw ApiError::BadRequest("an event needs an eventId");
    }
    auto s = body.find("stream");
    if (s == body.end() || !s->is_string() || !DocPath::IsName(s->get<std::string>(), 64))
        throw ApiError::BadRequest("stream must be a name of 1 to 64 characters without control characters");
    const std::string stream = s->get<std::string>();
    auto e = body.find("event");
    if (e == body.end() || !e->is_object()) throw ApiError::BadRequest("event must be a map");
    DocValue data = std::move(*e);
    DocPath::CheckValues(data, "event");
    // An event is the caller's: whatever player id the body names, the token's one stands.
    if (!player.empty()) {
        for (const char* key : {"uid", "userId"})
            if (data.contains(key)) data[key] = player;
    }
    const int at = player.empty() ? 0 : db_.shards.ForUser(player);
    const std::string owner = player;
    const int count = db_.shards.count();
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // With 3 databases, index 1 makes the ids 4, 7, 10, so id modulo count is the database's
    // index. The WHERE after ON CONFLICT has to fit the partial index events_once, or PostgreSQL
    // rejects the statement for want of a matching index.
    const PgStatement insert{
        "INSERT INTO events (id, user_id, event_id, stream, data, time_ms) "
        "VALUES (nextval('event_numbers') * $1 + $2, $3, $4, $5, $6, $7) "
        "ON CONFLICT (user_id, event_id) WHERE event_id IS NOT NULL DO NOTHING RETURNING id",
        {std::to_string(count), std::to_string(at), owner, eventId, stream, data.dump(),
         std::to_string(now)}};
    PgPool::Lease c = co_await db_.at(at).Borrow();
    const std::vector<PgStatement> first{insert};
    std::vector<PgResult> r = co_await c->Send(first);
    int64_t id = r[0].rows() ? r[0].int64(0, 0) : 0;
    // No row back means this owner already used the eventId. The first event's id is answered, and
    // the stream and data sent now are dropped.
    if (!r[0].rows()) {
        const std::vector<PgStatement> find{
            {"SELECT id FROM events WHERE user_id = $1 AND event_id = $2", {owner, eventId}}};
        std::vector<PgResult> before = co_await c->Send(find);
        id = before[0].rows() ? before[0].int64(0, 0) : 0;
    }
    Reply reply{200, DocValue{{"id", id}}.dump()};
    co_return reply;
}

boost::asio::awaitable<Reply> EventService::List(const std::string& stream, int64_t after, int limit) {
    if (!DocPath::IsName(stream, 64)) throw ApiError::BadRequest("\"" + stream + "\" is not a stream name");
    std::vector<Row> rows;
    for (auto& pool : db_.pools) {
        // Each database gets the full limit, since one alone may hold all the lowest ids.
        const PgStatement list{"SELECT id, stream, data, time_ms, user_id FROM events "
                               "WHERE stream = $1 AND id > $2 ORDER BY id LIMIT $3",
                               {stream, std::to_string(after), std::to_string(limit)}};
        PgResult r = co_await Use(*pool, list);
        // Stream and user id are dumped again to escape them; data goes in as it is, being JSON
        // text that Append dumped.
        for (int i = 0; i < r.rows(); ++i)
            rows.push_back(Row{r.int64(i, 0),
                               "{\"id\":" + r.text(i, 0) + ",\"stream\":" + DocValue(r.text(i, 1)).dump() +
                                   ",\"data\":" + r.text(i, 2) + ",\"timeMs\":" + r.text(i, 3) +
                                   ",\"userId\":" + DocValue(r.text(i, 4)).dump() + "}"});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    // With limit 2, databases giving 2, 4 and 3, 5 merge to 2, 3, 4, 5 and leave 2, 3.
    if (rows.size() > static_cast<size_t>(limit)) rows.resize(static_cast<size_t>(limit));
    std::string body = "{\"events\":[";
    for (size_t i = 0; i < rows.size(); ++i)
        body += (i ? "," : "") + rows[i].text;
    body += "]}";
    Reply reply{200, body};
    co_return reply;
}
