#pragma once
// What the operator commands need of a store, so that one set of commands serves the embedded
// store of a data path and the studio's service alike. Calls are synchronous; command-line tools
// and tests only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdk/BackendSdk.h"
#include "providers/backend/EmbeddedStore.h"

namespace engine {

class OperatorStore {
public:
    virtual ~OperatorStore() = default;
    // Where the data are, for messages: a file, or the service's address.
    virtual std::string where() const = 0;
    virtual BackendResult<StoredDocument> Get(const std::string& path) = 0;
    // The writes in order, all or none, if every read document still has the version read.
    virtual BackendResult<int64_t> Commit(const std::vector<StoreRead>& reads,
                                          const std::vector<StoreWrite>& writes) = 0;
    // The document ids of a collection, sorted.
    virtual BackendResult<std::vector<std::string>> List(const std::string& collection) = 0;
    virtual BackendResult<int64_t> AppendEvent(const std::string& stream, const nlohmann::json& data) = 0;
    // Oldest first, ids above afterId; limit < 0: all of them.
    virtual BackendResult<std::vector<StoredEvent>> ListEvents(const std::string& stream, int64_t afterId = 0,
                                                               int limit = -1) = 0;
};

// The embedded store, used as it is.
class EmbeddedOperatorStore : public OperatorStore {
public:
    explicit EmbeddedOperatorStore(EmbeddedStore& store) : store_(store) {}
    std::string where() const override { return store_.path(); }
    BackendResult<StoredDocument> Get(const std::string& path) override { return store_.Get(path); }
    BackendResult<int64_t> Commit(const std::vector<StoreRead>& reads,
                                  const std::vector<StoreWrite>& writes) override {
        return store_.Commit(reads, std::vector<StoreWrite>(writes));
    }
    BackendResult<std::vector<std::string>> List(const std::string& collection) override {
        return store_.List(collection);
    }
    BackendResult<int64_t> AppendEvent(const std::string& stream, const nlohmann::json& data) override {
        return store_.AppendEvent(stream, data);
    }
    BackendResult<std::vector<StoredEvent>> ListEvents(const std::string& stream, int64_t afterId,
                                                       int limit) override {
        return store_.ListEvents(stream, afterId, limit);
    }

private:
    EmbeddedStore& store_;
};

// The service's operator endpoints ("Authorization: Operator <key>"). A send that meets a
// connection error is sent again, commits with the same id, a few times before Unavailable.
class RemoteOperatorStore : public OperatorStore {
public:
    RemoteOperatorStore(std::string url, std::string operatorKey, int timeoutMs = 15000);
    // The key in a file: its first line, without surrounding blanks. False with the reason when the
    // file cannot be read or holds no key.
    static bool ReadKeyFile(const std::string& path, std::string& key, std::string* why);

    std::string where() const override { return url_; }
    BackendResult<StoredDocument> Get(const std::string& path) override;
    BackendResult<int64_t> Commit(const std::vector<StoreRead>& reads,
                                  const std::vector<StoreWrite>& writes) override;
    BackendResult<std::vector<std::string>> List(const std::string& collection) override;
    BackendResult<int64_t> AppendEvent(const std::string& stream, const nlohmann::json& data) override;
    BackendResult<std::vector<StoredEvent>> ListEvents(const std::string& stream, int64_t afterId,
                                                       int limit) override;

private:
    BackendResult<DocValue> Call(const std::string& method, const std::string& path, const std::string& body);
    std::string url_, key_;
    int timeoutMs_;
};

} // namespace engine
