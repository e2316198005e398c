/*
 * Sends POST requests over plain HTTP with libcurl. Both public calls fill a Transfer and hand it
 * to Impl::Run, which sets up the client's one easy handle, performs the transfer and turns the
 * outcome into an HttpResult. Meanwhile libcurl gives the answer to Write, which gathers it in a
 * string under a size limit or passes it to the caller's callbacks. The handle is reused from call
 * to call without a lock, so one HttpClient must not run two requests at once.
 */
#include "wsd/Http.h"

#include <curl/curl.h>

#include <mutex>

namespace ostrada::wsd {
namespace {

constexpr std::string_view kSoapContentType = "application/soap+xml; charset=utf-8";

// Must come before the first curl_easy_init; call_once covers clients created on several threads
// at the same time.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, seen by the write callback.
struct Transfer {
    CURL* curl = nullptr;
    std::string* body = nullptr; // Post: where the answer goes
    std::size_t maxBytes = 0;
    const std::function<bool(long, const std::string&)>* onHeaders = nullptr;
    const std::function<bool(const char*, std::size_t)>* onData = nullptr;
    bool headersSent = false;
    // A refusal by a callback and an oversized answer both end in the same libcurl write error;
    // these two flags let Run tell them apart.
    bool aborted = false;
    bool tooLarge = false;

    // Reports status and content type once, before the first data. Write calls it for each block,
    // and Run once more after a successful transfer in case there was no body; headersSent makes
    // the extra calls do nothing.
    bool SendHeaders() {
        if (headersSent || !onHeaders || !*onHeaders)
            return true;
        headersSent = true;
        long status = 0;
        char* ct = nullptr;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
        return (*onHeaders)(status, ct ? ct : "");
    }
};

// Returning less than n makes libcurl stop the transfer. The ignored size argument is the item
// size, which libcurl sets to 1.
size_t Write(char* data, size_t, size_t n, void* cls) {
    auto* t = static_cast<Transfer*>(cls);
    if (!t->SendHeaders()) {
        t->aborted = true;
        return 0;
    }
    if (t->body) {
        // Checked before appending: with a limit of 100 and 90 bytes held, a block of 10 fits and
        // one of 11 ends the transfer.
        if (t->body->size() + n > t->maxBytes) {
            t->tooLarge = true;
            return 0;
        }
        t->body->append(data, n);
        return n;
    }
    if (t->onData && *t->onData && !(*t->onData)(data, n)) {
        t->aborted = true;
        return 0;
    }
    return n;
}

} // namespace

struct HttpClient::Impl {
    CURL* curl = nullptr;

    HttpResult Run(const std::string& url, std::string_view body, const HttpClientOptions& o,
                   std::string_view contentType, Transfer& t) {
        HttpResult result;
        if (url.rfind("http://", 0) != 0) {
            result.error = "only http:// URLs are used: " + url.substr(0, 128);
            return result;
        }
        if (!curl) {
            result.error = "libcurl could not be initialised";
            return result;
        }
        // Reset keeps the open connections, so the next call to the same host reuses them.
        curl_easy_reset(curl);
        char errbuf[CURL_ERROR_SIZE] = "";
        curl_slist* headers = nullptr;
        std::string ct =
            "Content-Type: " + std::string(contentType.empty() ? kSoapContentType : contentType);
        headers = curl_slist_append(headers, ct.c_str());
        headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip
        for (const auto& [k, v] : o.headers)
            headers = curl_slist_append(headers, (k + ": " + v).c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        // The devices are on the local network (in tests: loopback); a proxy from the
        // environment (http_proxy) must never see these requests.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps just the pointer, so body must stay alive until the transfer ends; the
        // explicit size is needed because a string_view need not end in a zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.timeoutMs);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        // Stops early when the answer declares a larger length; Write catches those that declare
        // none. Streaming sets no size limit.
        if (t.body)
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
        t.curl = curl;
        CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        char* rct = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &rct);
        result.contentType = rct ? rct : "";
        if (rc == CURLE_OK && !t.SendHeaders())
            t.aborted = true; // an empty body
        // Both flags are tested before the general rc case, because a transfer stopped by Write
        // also has an rc other than CURLE_OK and would lose its real cause.
        if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            result.error = "answer larger than " + std::to_string(t.maxBytes) + " bytes";
        } else if (t.aborted) {
            result.error = "aborted";
        } else if (rc != CURLE_OK) {
            result.error = std::string(curl_easy_strerror(rc)) + (errbuf[0] ? ": " : "") + errbuf;
        } else {
            // Means that a complete answer came, whatever its status: a 500 is ok too, so the
            // caller has to look at status.
            result.ok = true;
        }
        return result;
    }
};

HttpClient::HttpClient() : impl_(new Impl) {
    GlobalInit();
    impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (impl_->curl)
        curl_easy_cleanup(impl_->curl);
    delete impl_;
}

// The body is handed over on success alone; status and contentType may be set on failure as well.
HttpResult HttpClient::Post(const std::string& url, std::string_view body,
                            const HttpClientOptions& options, std::string_view contentType) {
    std::string answer;
    Transfer t;
    t.body = &answer;
    t.maxBytes = options.maxResponseBytes;
    HttpResult r = impl_->Run(url, body, options, contentType, t);
    if (r.ok)
        r.body = std::move(answer);
    return r;
}

HttpResult HttpClient::PostStreaming(
    const std::string& url, std::string_view body, const HttpClientOptions& options,
    const std::function<bool(long status, const std::string& contentType)>& onHeaders,
    const std::function<bool(const char* data, std::size_t size)>& onData,
    std::string_view contentType) {
    Transfer t;
    t.onHeaders = &onHeaders;
    t.onData = &onData;
    return impl_->Run(url, body, options, contentType, t);
}

} // namespace ostrada::wsd
