#pragma once
// The studio's service as it takes documents and commits on the wire (docs/server.md), shared by
// the network backend and the operator tools so that the two never drift apart.
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/BackendSdk.h"
#include "providers/backend/EmbeddedStore.h"

namespace engine {

class ServiceWire {
public:
    // One segment of a URL path, percent-encoded.
    static std::string EncodePart(const std::string& part);
    // The body of a commit: applied at most once per commitId.
    static DocValue CommitBody(const std::string& commitId, const std::vector<StoreRead>& reads,
                               const std::vector<StoreWrite>& writes);
    // What an answer's status means when its body names no error. A gateway that cannot reach
    // the service (502, 504) is the service being unavailable, not a fault of it.
    static BackendErrorCode CodeOfStatus(int status);
    // The code an error body names ("error": "Aborted", ...), if it is one.
    static std::optional<BackendErrorCode> CodeOfName(const std::string& name);
};

} // namespace engine
