#pragma once
// Non-blocking web requests. Transfers advance once per frame in Poll() (called by Engine::Frame);
// results are set and traced there, on the main thread. Requests and the client are main-thread
// objects: create, poll and drop them there.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/io/WebRequest.h"

namespace engine {

class WebClient {
public:
    WebClient();
    // Requests still in flight end as ConnectionError ("cancelled") and keep their results.
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Sends a HEAD request at once. timeoutSeconds bounds the whole transfer, connection included;
    // 0 means no limit. A negative timeout throws std::invalid_argument.
    std::shared_ptr<WebRequest> Head(std::string url, int timeoutSeconds);
    // A request that is already answered without touching the network (a local service standing in
    // for a web server). Traced like any completion.
    std::shared_ptr<WebRequest> Answered(std::string method, std::string url, WebResult result, int status,
                                         std::string error);

    // Once per frame: advances transfers without waiting and completes finished requests.
    void Poll();

    // Requests sent and neither completed nor dropped.
    size_t inFlightCount() const;

private:
    friend class WebRequest;
    void Cancel(WebRequest& r); // from ~WebRequest of a request still in flight
    static void Finish(WebRequest& r, WebResult result, int status, std::string error);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace engine
