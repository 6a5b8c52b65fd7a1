/*
 * Runs HTTP requests through libcurl, many at once via Send or one blocking call via Fetch. Send
 * gives each request a Transfer and adds it to one shared multi handle; Poll moves all transfers
 * along without waiting, while Wait loops until the given requests are done. Until its answer is
 * delivered, a sent request is tracked in Impl as in flight, as a failed start or as ready.
 * Answers are delivered by Finish, which fills the request, traces it and runs its callback. Impl
 * is settled before Finish runs, because a callback may send or drop requests.
 */
#include "platform/io/WebClient.h"

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/io/CurlLibrary.h"

namespace engine {

namespace {

// Only reached once a transfer exists, so the library is open and set up.
const CurlLibrary& Curl() {
    return *CurlLibrary::Process(nullptr);
}

// The HTTP status counts only when libcurl itself succeeded: CURLE_OK with 404 is a ProtocolError,
// while CURLE_OK with 302 is a Success. Codes not listed, such as a failed connect or a timeout,
// become ConnectionError.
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

using Headers = std::vector<std::pair<std::string, std::string>>;

// libcurl holds pointers to this object, its error buffer, its header list and its sendBody, so it
// must stay at one address from SetUp until Release.
struct Transfer {
    CURL* easy = nullptr;
    // Weak, so a running transfer does not keep alive a request that its owner has dropped; it is
    // locked before an answer is delivered.
    std::weak_ptr<WebRequest> request;
    std::array<char, CURL_ERROR_SIZE> errorText{}; // libcurl writes here until the handle is freed
    curl_slist* headers = nullptr;
    std::string sendBody; // libcurl reads it in place while the transfer runs
    std::string body;
    size_t maxBody = 0;
    bool keepBody = true;
    bool tooLong = false;
    Headers answerHeaders;

    // The handle goes first because it still refers to the header list. Nulling both pointers
    // makes a second call do nothing.
    void Release() {
        if (easy) Curl().easyCleanup(easy);
        easy = nullptr;
        if (headers) Curl().slistFreeAll(headers);
        headers = nullptr;
    }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->keepBody) return n; // a HEAD answer has no body, but a misbehaving server may send one
    // The limit itself is allowed: with maxBody 1000 and 900 bytes held, a piece of 100 is kept
    // and one of 101 ends the transfer. The flag lets Outcome name the limit as the cause.
    if (t->body.size() + n > t->maxBody) {
        t->tooLong = true;
        return 0; // libcurl ends the transfer with a write error
    }
    t->body.append(data, n);
    return n;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // libcurl passes one header line per call, with its line end and no terminating zero, so the
    // length has to come from n. The blank line that closes the headers ends up empty and matches
    // neither branch below.
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        t->answerHeaders.clear(); // a new answer (after a redirect or an interim one)
    } else if (auto colon = line.find(':'); colon != std::string::npos && t->answerHeaders.size() < 200) {
        std::string value = line.substr(colon + 1);
        const size_t start = value.find_first_not_of(" \t");
        t->answerHeaders.emplace_back(line.substr(0, colon),
                                      start == std::string::npos ? "" : value.substr(start));
    }
    // Ignored lines are reported as taken too; a smaller count would make libcurl abort the
    // transfer.
    return n;
}

// Other methods get the redirect answer itself, so a POST answered with 302 ends with status 302.
bool Redirects(const std::string& method) {
    return method == "GET" || method == "HEAD";
}

// Sets the transfer up as the request asks; the first failure's code, else CURLE_OK.
CURLcode SetUp(Transfer& t, const WebRequestDef& def, void* key) {
    CURL* easy = t.easy;
    CURLcode rc = CURLE_OK;
    // Once one option fails the rest are skipped, which leaves the first error in rc. easySetopt
    // is variadic and converts nothing, so each value must already have the exact type libcurl
    // reads, hence the 1L and the casts.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = Curl().easySetopt(easy, option, value);
    };
    set(CURLOPT_URL, def.url.c_str());
    t.keepBody = def.method != "HEAD";
    t.maxBody = def.maxResponseBytes;
    if (def.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (def.method != "GET") {
        // Copied because CURLOPT_POSTFIELDS stores just the pointer, and in Send def is gone
        // before the transfer ends. The explicit size lets the body contain zero bytes.
        t.sendBody = def.body;
        // CURLOPT_CUSTOMREQUEST changes just the method word; the body of a PUT is still sent by
        // way of CURLOPT_POSTFIELDS.
        if (def.method == "POST")
            set(CURLOPT_POST, 1L);
        else
            set(CURLOPT_CUSTOMREQUEST, def.method.c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.sendBody.size()));
        set(CURLOPT_POSTFIELDS, t.sendBody.c_str());
    }
    // A failed append returns null and leaves the old list intact, so t.headers is replaced only
    // on success and Release can still free it.
    for (const auto& [name, value] : def.headers)
        if (curl_slist* grown = Curl().slistAppend(t.headers, (name + ": " + value).c_str()))
            t.headers = grown;
        else if (rc == CURLE_OK)
            rc = CURLE_OUT_OF_MEMORY;
    // The answer comes back at once; waiting for "100 Continue" first only costs a round trip.
    if (def.method != "GET" && def.method != "HEAD")
        if (curl_slist* grown = Curl().slistAppend(t.headers, "Expect:")) t.headers = grown;
    // libcurl does not copy this list, so it has to outlive the transfer; Release frees it.
    if (t.headers) set(CURLOPT_HTTPHEADER, t.headers);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(def.timeoutMs));
    if (def.connectTimeoutMs > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(def.connectTimeoutMs));
    set(CURLOPT_NOSIGNAL, 1L); // the frame loop owns the process's signals
    if (Redirects(def.method)) {
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
    }
#if LIBCURL_VERSION_NUM >= 0x075500
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    set(CURLOPT_WRITEFUNCTION, &WriteBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &ReadHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.errorText.data());
    set(CURLOPT_PRIVATE, key);
    // The key stored under CURLOPT_PRIVATE is what Harvest reads back to find the map entry of a
    // finished handle.
    return rc;
}

// Send and Fetch call this before they create a request, so a negative timeout throws to the
// caller instead of turning into a failed request.
void CheckTimeout(const WebRequestDef& def) {
    if (def.timeoutMs < 0 || def.connectTimeoutMs < 0)
        throw std::invalid_argument("web: " + def.method + " " + def.url +
                                    ": a timeout must be 0 (no limit) or more, not " +
                                    std::to_string(def.timeoutMs < 0 ? def.timeoutMs : def.connectTimeoutMs));
}

} // namespace

// The result starts as ConnectionError, so failure paths just fill in the error text.
struct WebClient::Answer {
    WebResult result = WebResult::ConnectionError;
    int status = 0;
    std::string error, body;
    Headers headers;
};

namespace {
// What a finished transfer ended with.
template <class A> A Outcome(Transfer& t, CURLcode code) {
    // Stays 0 when no HTTP answer arrived. The easy handle must still be alive here, so callers
    // free it afterwards.
    long status = 0;
    Curl().easyGetinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    A a;
    a.result = t.tooLong ? WebResult::DataProcessingError : Classify(code, status);
    a.status = static_cast<int>(status);
    // The most specific text wins: the size limit, then the HTTP status, then libcurl's detailed
    // message, then its general text for the code.
    if (t.tooLong)
        a.error = "the answer is longer than " + std::to_string(t.maxBody) + " bytes";
    else if (a.result == WebResult::ProtocolError && code == CURLE_OK)
        a.error = "HTTP status " + std::to_string(status);
    else if (a.result != WebResult::Success)
        a.error = t.errorText[0] ? t.errorText.data() : Curl().easyStrerror(code);
    // Failures keep their body as well, such as the page sent with a 404 or the part received
    // before the limit was hit.
    a.body = std::move(t.body);
    a.headers = std::move(t.answerHeaders);
    return a;
}

struct FailedStart {
    std::weak_ptr<WebRequest> request;
    std::string why;
};
} // namespace

// The map's raw keys are dereferenced when transfers end, so an entry has to be removed before its
// request is destroyed; Cancel does that for a single request.
struct WebClient::Impl {
    CURLM* multi = nullptr;
    // Keyed by request; node-based, so each Transfer stays put while curl holds pointers into it.
    std::unordered_map<WebRequest*, Transfer> inFlight;
    // Requests that could not be handed to libcurl; they fail in the next Poll like any other.
    std::vector<FailedStart> failedStarts;
    // Finished while Wait waited for others; completed by the next Poll.
    std::vector<std::pair<std::weak_ptr<WebRequest>, Answer>> ready;

    // The transfer set, made with the first request; null with *why set when libcurl is missing
    // or the set cannot be made (every request then fails with that reason).
    CURLM* Multi(std::string* why) {
        // Only success is remembered here, so after a failed multiInit the next Send tries again.
        if (multi) return multi;
        if (!CurlLibrary::Process(why)) return nullptr;
        multi = Curl().multiInit();
        if (!multi) *why = "cannot create the transfer set";
        return multi;
    }

    // libcurl wants a handle taken out of the multi handle before it is cleaned up. The map entry
    // is left to the caller, who may be looping over the map.
    void Free(Transfer& t) {
        Curl().multiRemoveHandle(multi, t.easy);
        t.Release();
    }

    // Takes every finished transfer off libcurl.
    void Harvest(std::vector<std::pair<std::shared_ptr<WebRequest>, Answer>>& out) {
        int queued = 0;
        while (CURLMsg* msg = Curl().multiInfoRead(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result; // msg dies with the handle's removal below
            void* key = nullptr;
            Curl().easyGetinfo(easy, CURLINFO_PRIVATE, &key);
            auto it = inFlight.find(static_cast<WebRequest*>(key));
            if (it == inFlight.end()) continue;
            Transfer& t = it->second;
            Answer a = Outcome<Answer>(t, code);
            // Locked before the entry is erased, so the request lives on until its answer is
            // delivered. If the owner has already dropped it, the answer is discarded.
            std::shared_ptr<WebRequest> r = t.request.lock();
            Free(t);
            it->first->client_ = nullptr;
            inFlight.erase(it);
            if (r) out.emplace_back(std::move(r), std::move(a));
        }
    }
};

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {}

WebClient::~WebClient() {
    // Detach everything before anyone hears about it: a trace listener that drops a request must
    // find it already unhooked from this half-destroyed client.
    std::vector<std::shared_ptr<WebRequest>> cancelled;
    // The locked pointers in cancelled keep these requests alive until Finish has run for them
    // below.
    for (auto& [raw, t] : impl_->inFlight) {
        impl_->Free(t);
        raw->client_ = nullptr;
        if (auto r = t.request.lock()) cancelled.push_back(std::move(r));
    }
    impl_->inFlight.clear();
    // Comes after the loop, since every easy handle has to be out of the multi handle by then.
    if (impl_->multi) Curl().multiCleanup(impl_->multi);
    impl_->multi = nullptr;
    std::vector<FailedStart> failed = std::move(impl_->failedStarts);
    auto ready = std::move(impl_->ready);
    // These transfers had really finished, so they report their true answer and not a
    // cancellation.
    for (auto& [weak, a] : ready)
        if (auto r = weak.lock()) Finish(*r, std::move(a));
    for (auto& r : cancelled)
        Finish(*r, WebResult::ConnectionError, 0, "cancelled: the web client shut down");
    for (auto& f : failed)
        if (auto r = f.request.lock()) Finish(*r, WebResult::ConnectionError, 0, std::move(f.why));
}

// Builds a request that is finished on return, without any network use. InProgress is no final
// outcome, so it is turned into ConnectionError.
std::shared_ptr<WebRequest> WebClient::Answered(std::string method, std::string url, WebResult result,
                                                int status, std::string error) {
    auto r = std::make_shared<WebRequest>(WebRequest::Key{}, std::move(method), std::move(url));
    Finish(*r, result == WebResult::InProgress ? WebResult::ConnectionError : result, status,
           std::move(error));
    return r;
}

// The request is not entered in Impl, so Poll does not finish it; Complete does. Passing it to
// Wait while it is open ends it with "the request was not in flight".
std::shared_ptr<WebRequest> WebClient::Unanswered(std::string method, std::string url) {
    return std::make_shared<WebRequest>(WebRequest::Key{}, std::move(method), std::move(url));
}

void WebClient::Complete(WebRequest& r, WebResult result, int status, std::string error) {
    // The first outcome stands; completing a finished request again changes nothing and runs no
    // callback.
    if (r.done()) return;
    Finish(r, result == WebResult::InProgress ? WebResult::ConnectionError : result, status,
           std::move(error));
}

std::shared_ptr<WebRequest> WebClient::Head(std::string url, int timeoutSeconds) {
    // Checked here as well as in Send, so the message speaks of seconds and not of milliseconds.
    if (timeoutSeconds < 0)
        throw std::invalid_argument("web: HEAD " + url +
                                    ": the timeout must be 0 (no limit) or more seconds, not " +
                                    std::to_string(timeoutSeconds));
    WebRequestDef def;
    def.method = "HEAD";
    def.url = std::move(url);
    def.timeoutMs = timeoutSeconds * 1000;
    return Send(std::move(def));
}

// Returns without waiting. Apart from a negative timeout, failures are queued and not reported
// here, so the caller gets its request back and can attach a callback before Poll or Wait finishes
// it.
std::shared_ptr<WebRequest> WebClient::Send(WebRequestDef def) {
    CheckTimeout(def);
    auto request = std::make_shared<WebRequest>(WebRequest::Key{}, def.method, def.url);
    Impl& m = *impl_;
    std::string missing;
    if (!m.Multi(&missing)) {
        // Said once in the log; every request carries the reason in its error.
        static bool logged = false;
        // The flag is static, so the message is logged once per process, not once per client.
        if (!std::exchange(logged, true)) Log::Error("web: " + missing);
        m.failedStarts.push_back({request, std::move(missing)});
        return request;
    }
    CURL* easy = Curl().easyInit();
    if (!easy) {
        m.failedStarts.push_back({request, "cannot create a transfer"});
        return request;
    }
    // Placed in the map before SetUp, which hands libcurl the address of t; moving the Transfer
    // afterwards would leave those pointers dangling.
    Transfer& t = m.inFlight.emplace(request.get(), Transfer{}).first->second;
    t.easy = easy;
    t.request = request;

    std::string why;
    if (CURLcode rc = SetUp(t, def, request.get()); rc != CURLE_OK) {
        why = std::string("cannot set up the transfer: ") + Curl().easyStrerror(rc);
    } else if (CURLMcode mc = Curl().multiAddHandle(m.multi, easy); mc != CURLM_OK) {
        why = std::string("cannot start the transfer: ") + Curl().multiStrerror(mc);
    }
    if (!why.empty()) {
        // Release and not Free, because the handle did not join the multi handle.
        t.Release();
        m.inFlight.erase(request.get());
        m.failedStarts.push_back({request, std::move(why)});
        return request;
    }
    // Set only once the transfer has been added, so a failed start is not tied to the client.
    request->client_ = this;
    // Start connecting now rather than next frame; this never waits.
    int running = 0;
    // A transfer that already finishes here stays queued inside libcurl until Poll or Wait
    // harvests it.
    Curl().multiPerform(m.multi, &running);
    return request;
}

namespace {
// Completing a request runs its callback, which may throw: the rest still complete, then the
// first error goes on to the frame's error report.
template <class List, class Fn> void FinishAll(List& list, Fn&& finish) {
    std::exception_ptr first;
    for (auto& item : list) {
        try {
            finish(item);
        } catch (...) {
            // Later errors are dropped; the list is still worked through to its end.
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}
} // namespace

void WebClient::Poll() {
    Impl& m = *impl_;
    std::vector<std::pair<std::shared_ptr<WebRequest>, Answer>> finished;

    // First settle everything with libcurl, then tell the world: completing a request runs trace
    // listeners and callbacks, which may drop or send requests.
    if (!m.inFlight.empty()) {
        int running = 0;
        if (CURLMcode mc = Curl().multiPerform(m.multi, &running); mc != CURLM_OK) {
            // The transfer set is broken; fail everything rather than leave waits hanging.
            for (auto& [raw, t] : m.inFlight) {
                m.Free(t);
                raw->client_ = nullptr;
                // The default result, ConnectionError, is what these requests report.
                Answer a;
                a.error = std::string("transfer failed: ") + Curl().multiStrerror(mc);
                if (auto r = t.request.lock()) finished.emplace_back(std::move(r), std::move(a));
            }
            m.inFlight.clear();
        }
    }
    auto ready = std::move(m.ready);
    m.ready.clear();
    for (auto& [weak, a] : ready)
        if (auto r = weak.lock()) finished.emplace_back(std::move(r), std::move(a));
    // The multi handle is null as long as there have been only failed starts, and those are picked
    // up below.
    if (m.multi) m.Harvest(finished);
    std::vector<FailedStart> failed = std::move(m.failedStarts);
    m.failedStarts.clear();
    for (auto& f : failed)
        if (auto r = f.request.lock()) {
            Answer a;
            a.error = std::move(f.why);
            finished.emplace_back(std::move(r), std::move(a));
        }
    // finished is a local list that owns its requests, so a callback may call Send without
    // disturbing this loop. A start that fails in there is reported by the next Poll.
    FinishAll(finished, [](auto& f) { Finish(*f.first, std::move(f.second)); });
}

// Blocks until every non-null request in the list is done, and runs callbacks for those requests
// only. If one of them throws, the error leaves Wait after the current batch, possibly with other
// requests still pending.
void WebClient::Wait(const std::vector<std::shared_ptr<WebRequest>>& requests) {
    Impl& m = *impl_;
    auto wanted = [&](const WebRequest* r) {
        for (const auto& w : requests)
            if (w.get() == r) return true;
        return false;
    };
    auto pending = [&] {
        for (const auto& w : requests)
            if (w && !w->done()) return true;
        return false;
    };
    while (pending()) {
        std::vector<std::pair<std::shared_ptr<WebRequest>, Answer>> now, harvested;
        int running = 0;
        // No transfer set: nothing was ever handed to libcurl, so only failed starts can be wanted.
        const CURLMcode mc = m.multi ? Curl().multiPerform(m.multi, &running) : CURLM_OK;
        if (m.multi) m.Harvest(harvested);
        // Harvest takes every finished transfer, wanted or not. Those nobody asked for here are
        // parked in ready, so their callbacks run in Poll as usual.
        for (auto& h : harvested) {
            if (wanted(h.first.get()))
                now.push_back(std::move(h));
            else
                m.ready.emplace_back(h.first, std::move(h.second));
        }
        // A wanted request may already be parked here by an earlier Wait for others; libcurl will
        // not report it a second time.
        for (auto it = m.ready.begin(); it != m.ready.end();) {
            auto r = it->first.lock();
            if (r && wanted(r.get())) {
                now.emplace_back(std::move(r), std::move(it->second));
                it = m.ready.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m.failedStarts.begin(); it != m.failedStarts.end();) {
            auto r = it->request.lock();
            if (r && wanted(r.get())) {
                Answer a;
                a.error = std::move(it->why);
                now.emplace_back(std::move(r), std::move(a));
                it = m.failedStarts.erase(it);
            } else {
                ++it;
            }
        }
        bool stuck = mc != CURLM_OK;
        if (now.empty() && !stuck) {
            // A wanted request neither in flight nor finished cannot complete by waiting.
            stuck = true;
            for (const auto& w : requests)
                if (w && !w->done() && m.inFlight.count(w.get())) stuck = false;
        }
        // Answers in hand are delivered first. If requests are still stuck after that, the next
        // round arrives here with an empty list and fails them.
        if (stuck && now.empty()) {
            for (const auto& w : requests)
                if (w && !w->done()) {
                    // Only wanted transfers are removed; others in flight stay for Poll to deal
                    // with.
                    if (auto it = m.inFlight.find(w.get()); it != m.inFlight.end()) {
                        m.Free(it->second);
                        m.inFlight.erase(it);
                    }
                    w->client_ = nullptr;
                    Answer a;
                    a.error = mc != CURLM_OK ? std::string("transfer failed: ") + Curl().multiStrerror(mc)
                                             : "the request was not in flight";
                    now.emplace_back(w, std::move(a));
                }
        }
        FinishAll(now, [](auto& f) { Finish(*f.first, std::move(f.second)); });
        // Asked again because the callbacks may have finished the rest. The poll sleeps for at
        // most 50 ms and returns early on network activity, which keeps the loop from spinning.
        if (pending() && m.multi) Curl().multiPoll(m.multi, nullptr, 0, 50, nullptr);
    }
}

size_t WebClient::inFlightCount() const {
    // Failed starts and parked answers are not counted.
    return impl_->inFlight.size();
}

// Ends the transfer silently: Finish is not called, so there is no trace event and no callback. A
// request that is not in flight just loses its link to the client.
void WebClient::Cancel(WebRequest& r) {
    r.client_ = nullptr;
    auto it = impl_->inFlight.find(&r);
    if (it == impl_->inFlight.end()) return;
    impl_->Free(it->second);
    impl_->inFlight.erase(it);
}

// Blocks until the answer is in, using its own easy handle and nothing from Impl, so requests made
// with Send do not advance meanwhile. Failures come back inside the request, which is finished on
// return.
std::shared_ptr<WebRequest> WebClient::Fetch(const WebRequestDef& def) {
    CheckTimeout(def);
    auto request = std::make_shared<WebRequest>(WebRequest::Key{}, def.method, def.url);
    if (std::string missing; !CurlLibrary::Process(&missing)) {
        Finish(*request, WebResult::ConnectionError, 0, std::move(missing));
        return request;
    }
    // May live on the stack because easyPerform returns only when the transfer is over.
    Transfer t;
    t.easy = Curl().easyInit();
    if (!t.easy) {
        Finish(*request, WebResult::ConnectionError, 0, "cannot create a transfer");
        return request;
    }
    Answer a;
    if (CURLcode rc = SetUp(t, def, request.get()); rc != CURLE_OK) {
        a.error = std::string("cannot set up the transfer: ") + Curl().easyStrerror(rc);
    } else {
        const CURLcode code = Curl().easyPerform(t.easy);
        a = Outcome<Answer>(t, code);
    }
    // Has to follow Outcome, which still reads the handle and its error text. This also frees a
    // transfer whose set-up failed.
    t.Release();
    Finish(*request, std::move(a));
    return request;
}

void WebClient::Finish(WebRequest& r, WebResult result, int status, std::string error) {
    Answer a;
    a.result = result;
    a.status = status;
    a.error = std::move(error);
    Finish(r, std::move(a));
}

// All fields are filled in before the trace event and the callback, so both see the final state.
// The caller must keep r alive throughout.
void WebClient::Finish(WebRequest& r, Answer a) {
    r.result_ = a.result;
    r.responseCode_ = a.status;
    r.error_ = std::move(a.error);
    r.body_ = std::move(a.body);
    r.responseHeaders_ = std::move(a.headers);
    Trace::Event("web", {{"method", r.method_},
                         {"url", r.url_},
                         {"result", WebResultName(r.result_)},
                         {"status", r.responseCode_}});
    // The callback is taken out of the request before it runs, so it fires at most once and may
    // install a new one on r without destroying itself while running.
    if (auto fn = std::move(r.onDone_)) {
        r.onDone_ = nullptr;
        fn(r);
    }
}

} // namespace engine
