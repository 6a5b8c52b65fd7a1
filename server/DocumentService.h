#pragma once
// Documents by path: reads with their version, and commits that apply every write at once when each
// read still has its version. A commit's id is remembered with its answer, so one sent again after a
// lost reply answers as the first time and changes nothing.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/sdk/BackendSdk.h"
#include "server/Databases.h"
#include "server/Reply.h"

class DocumentService {
public:
    explicit DocumentService(Databases& db) : db_(db) {}

    // `player` is the caller's id, or empty for the operator (any path, no player rules on access).
    boost::asio::awaitable<Reply> Read(const std::string& collection, const std::string& document,
                                       const std::string& player);
    boost::asio::awaitable<Reply> Commit(engine::DocValue body, const std::string& player);
    boost::asio::awaitable<Reply> List(const std::string& collection);

    static bool IsRequestId(const std::string& s);

private:
    Databases& db_;
};
