#pragma once
// Non-blocking web requests. Transfers advance once per frame in Poll() (called by Engine::Frame);
// results are set and traced there, on the main thread. Requests and the client are main-thread
// objects: create, poll and drop them there.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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
    // Sends any request at once. A negative timeout throws std::invalid_argument.
    std::shared_ptr<WebRequest> Send(WebRequestDef def);
    // A request that is already answered without touching the network (a local service standing in
    // for a web server). Traced like any completion.
    std::shared_ptr<WebRequest> Answered(std::string method, std::string url, WebResult result, int status,
                                         std::string error);

    // A request a local service answers later, with Complete on the main thread. Not in flight:
    // nothing cancels it, and dropping it before its answer is fine.
    std::shared_ptr<WebRequest> Unanswered(std::string method, std::string url);
    // Answers a request from Unanswered, traced like any completion; a request already done stays
    // as it is.
    static void Complete(WebRequest& r, WebResult result, int status, std::string error);

    // Once per frame: advances transfers without waiting and completes finished requests.
    void Poll();

    // Blocks until every request given has completed, completing those as Poll would; other
    // transfers advance meanwhile and complete at the next Poll. Never called by a frame: for
    // drivers that step the game between frames (the headless one) and want answers in a known frame.
    void Wait(const std::vector<std::shared_ptr<WebRequest>>& requests);

    // Requests sent and neither completed nor dropped.
    size_t inFlightCount() const;

    // A request sent and waited for on the calling thread, for command-line tools. Needs no client
    // and no engine; traced only when a trace is installed.
    static std::shared_ptr<WebRequest> Fetch(const WebRequestDef& def);

private:
    friend class WebRequest;
    void Cancel(WebRequest& r); // from ~WebRequest of a request still in flight
    struct Answer;
    static void Finish(WebRequest& r, WebResult result, int status, std::string error);
    static void Finish(WebRequest& r, Answer answer);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace engine
