#include "platform/io/WebClient.h"

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "platform/base/Trace.h"

namespace engine {

namespace {

// Set up once per process and left until its end: tearing it down is not thread-safe, and other
// code in the process may use libcurl too. A function-local static makes the first call race-free.
void InitCurlOnce() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("web: cannot start libcurl: ") + curl_easy_strerror(rc));
}

// A HEAD answer has no body, but a misbehaving server may send one; never let it reach stdout.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

WebResult Classify(CURLcode code, long status) {
    switch (code) {
    case CURLE_OK:
        return status >= 400 ? WebResult::ProtocolError : WebResult::Success;
    case CURLE_HTTP_RETURNED_ERROR:
        return WebResult::ProtocolError;
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FILESIZE_EXCEEDED:
        return WebResult::DataProcessingError;
    default:
        return WebResult::ConnectionError;
    }
}

struct Transfer {
    CURL* easy = nullptr;
    std::weak_ptr<WebRequest> request;
    std::array<char, CURL_ERROR_SIZE> errorText{}; // libcurl writes here until the handle is freed
};

struct FailedStart {
    std::weak_ptr<WebRequest> request;
    std::string why;
};

} // namespace

struct WebClient::Impl {
    CURLM* multi = nullptr;
    // Keyed by request; node-based, so each Transfer's error buffer stays put while curl holds it.
    std::unordered_map<WebRequest*, Transfer> inFlight;
    // Requests that could not be handed to libcurl; they fail in the next Poll like any other.
    std::vector<FailedStart> failedStarts;

    void Free(Transfer& t) {
        curl_multi_remove_handle(multi, t.easy);
        curl_easy_cleanup(t.easy);
        t.easy = nullptr;
    }
};

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {
    InitCurlOnce();
    impl_->multi = curl_multi_init();
    if (!impl_->multi) throw std::runtime_error("web: cannot create the transfer set");
}

WebClient::~WebClient() {
    // Detach everything before anyone hears about it: a trace listener that drops a request must
    // find it already unhooked from this half-destroyed client.
    std::vector<std::shared_ptr<WebRequest>> cancelled;
    for (auto& [raw, t] : impl_->inFlight) {
        impl_->Free(t);
        raw->client_ = nullptr;
        if (auto r = t.request.lock()) cancelled.push_back(std::move(r));
    }
    impl_->inFlight.clear();
    curl_multi_cleanup(impl_->multi);
    impl_->multi = nullptr;
    std::vector<FailedStart> failed = std::move(impl_->failedStarts);
    for (auto& r : cancelled)
        Finish(*r, WebResult::ConnectionError, 0, "cancelled: the web client shut down");
    for (auto& f : failed)
        if (auto r = f.request.lock()) Finish(*r, WebResult::ConnectionError, 0, std::move(f.why));
}

std::shared_ptr<WebRequest> WebClient::Answered(std::string method, std::string url, WebResult result,
                                                int status, std::string error) {
    auto r = std::make_shared<WebRequest>(WebRequest::Key{}, std::move(method), std::move(url));
    Finish(*r, result == WebResult::InProgress ? WebResult::ConnectionError : result, status,
           std::move(error));
    return r;
}

std::shared_ptr<WebRequest> WebClient::Head(std::string url, int timeoutSeconds) {
    if (timeoutSeconds < 0)
        throw std::invalid_argument("web: HEAD " + url +
                                    ": the timeout must be 0 (no limit) or more seconds, not " +
                                    std::to_string(timeoutSeconds));
    auto request = std::make_shared<WebRequest>(WebRequest::Key{}, "HEAD", std::move(url));
    Impl& m = *impl_;
    CURL* easy = curl_easy_init();
    if (!easy) {
        m.failedStarts.push_back({request, "cannot create a transfer"});
        return request;
    }
    Transfer& t = m.inFlight.emplace(request.get(), Transfer{easy, request, {}}).first->second;

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, request->url().c_str());
    set(CURLOPT_NOBODY, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutSeconds) * 1000L);
    set(CURLOPT_NOSIGNAL, 1L); // the frame loop owns the process's signals
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    set(CURLOPT_WRITEFUNCTION, &DiscardBody);
    set(CURLOPT_ERRORBUFFER, t.errorText.data());
    set(CURLOPT_PRIVATE, static_cast<void*>(request.get()));

    std::string why;
    if (rc != CURLE_OK) {
        why = std::string("cannot set up the transfer: ") + curl_easy_strerror(rc);
    } else if (CURLMcode mc = curl_multi_add_handle(m.multi, easy); mc != CURLM_OK) {
        why = std::string("cannot start the transfer: ") + curl_multi_strerror(mc);
    }
    if (!why.empty()) {
        curl_easy_cleanup(easy);
        m.inFlight.erase(request.get());
        m.failedStarts.push_back({request, std::move(why)});
        return request;
    }
    request->client_ = this;
    // Start connecting now rather than next frame; this never waits.
    int running = 0;
    curl_multi_perform(m.multi, &running);
    return request;
}

void WebClient::Poll() {
    Impl& m = *impl_;
    struct Finished {
        std::shared_ptr<WebRequest> request;
        WebResult result;
        int status;
        std::string error;
    };
    std::vector<Finished> finished;

    // First settle everything with libcurl, then tell the world: completing a request runs trace
    // listeners, which may drop or send requests.
    if (!m.inFlight.empty()) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(m.multi, &running); mc != CURLM_OK) {
            // The transfer set is broken; fail everything rather than leave waits hanging.
            for (auto& [raw, t] : m.inFlight) {
                m.Free(t);
                raw->client_ = nullptr;
                if (auto r = t.request.lock())
                    finished.push_back({std::move(r), WebResult::ConnectionError, 0,
                                        std::string("transfer failed: ") + curl_multi_strerror(mc)});
            }
            m.inFlight.clear();
        }
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result; // msg dies with the handle's removal below
        void* key = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &key);
        auto it = m.inFlight.find(static_cast<WebRequest*>(key));
        if (it == m.inFlight.end()) continue;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        Transfer& t = it->second;
        const WebResult result = Classify(code, status);
        std::string error;
        if (result == WebResult::ProtocolError && code == CURLE_OK)
            error = "HTTP status " + std::to_string(status);
        else if (result != WebResult::Success)
            error = t.errorText[0] ? t.errorText.data() : curl_easy_strerror(code);
        std::shared_ptr<WebRequest> r = t.request.lock();
        m.Free(t);
        it->first->client_ = nullptr;
        m.inFlight.erase(it);
        if (r) finished.push_back({std::move(r), result, static_cast<int>(status), std::move(error)});
    }
    std::vector<FailedStart> failed = std::move(m.failedStarts);
    m.failedStarts.clear();

    for (auto& f : finished)
        Finish(*f.request, f.result, f.status, std::move(f.error));
    for (auto& f : failed)
        if (auto r = f.request.lock()) Finish(*r, WebResult::ConnectionError, 0, std::move(f.why));
}

size_t WebClient::inFlightCount() const {
    return impl_->inFlight.size();
}

void WebClient::Cancel(WebRequest& r) {
    r.client_ = nullptr;
    auto it = impl_->inFlight.find(&r);
    if (it == impl_->inFlight.end()) return;
    impl_->Free(it->second);
    impl_->inFlight.erase(it);
}

void WebClient::Finish(WebRequest& r, WebResult result, int status, std::string error) {
    r.result_ = result;
    r.responseCode_ = status;
    r.error_ = std::move(error);
    Trace::Event(
        "web",
        {{"method", r.method_}, {"url", r.url_}, {"result", WebResultName(result)}, {"status", status}});
}

} // namespace engine
