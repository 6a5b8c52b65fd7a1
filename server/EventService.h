#pragma once
// Milestone events and ad impressions: appended once per (player, event id), listed by the operator
// oldest first. Ids are unique over all databases: each database numbers in steps of the number of
// databases from its own place in the list.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/sdk/BackendSdk.h"
#include "server/Databases.h"
#include "server/Reply.h"

class EventService {
public:
    explicit EventService(Databases& db) : db_(db) {}

    // `player` empty: the operator's append, kept on the first database.
    boost::asio::awaitable<Reply> Append(engine::DocValue body, const std::string& player);
    boost::asio::awaitable<Reply> List(const std::string& stream, int64_t after, int limit);

private:
    Databases& db_;
};
