// HTTP for the WSD messages: a server over libmicrohttpd (limits on header and body size, on
// connections and on each connection's time are libmicrohttpd's own) and a client over libcurl
// (one easy handle per client, so connections are reused between calls; the environment's proxy
// settings are never used: CURLOPT_NOPROXY "*").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrada::wsd {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// The value of the first header of that name (case-insensitive), or empty.
std::string FindHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string method;
    std::string path; // the URL path, without the query
    HttpHeaders headers;
    std::string peerAddress; // numeric ("127.0.0.1", "::1")
    std::uint16_t peerPort = 0;
    std::string body; // whole; at most HttpServerLimits::maxBodyBytes
};

// Fills buf with at most max bytes of the body. Returns how many were written (> 0), 0 at the
// end of the body, or -1 to abort the connection (the peer sees a truncated body).
using HttpBodySource = std::function<long(char* buf, std::size_t max)>;

struct HttpResponse {
    int status = 200;
    std::string contentType;   // empty: none
    HttpHeaders headers;       // further headers
    std::string body;          // used when stream is empty
    HttpBodySource stream;     // when set, the body is produced by it (chunked when size < 0)
    long long streamSize = -1; // the streamed body's length when known
};

struct HttpServerLimits {
    std::size_t maxHeaderBytes = 16 * 1024; // the request line and headers (libmicrohttpd's pool)
    std::size_t maxBodyBytes = 1024 * 1024; // larger bodies get 413 and the connection closes
    unsigned maxConnections = 32;
    unsigned maxConnectionsPerPeer = 8;
    unsigned connectionTimeoutSeconds = 30; // idle time before the connection is closed
    // Told of a request refused for its size before the handler saw it (the body declared or
    // sent beyond maxBodyBytes), with the peer's numeric address and why; on the server's
    // thread. Unset: refused silently.
    std::function<void(const std::string& peer, const std::string& why)> onRefused;
};

// The handler. Called on the server's own thread (one thread: calls never overlap), after the
// whole body is received; must not block for long, except a stream callback may wait for its
// data (the simulator's delays), which holds up the other connections meanwhile.
using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

class HttpServer {
public:
    HttpServer();
    ~HttpServer(); // Stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address (numeric IPv4 or IPv6, e.g. "127.0.0.1", "::1") and port (0: any free
    // port; Port() tells which). False with error when the address is not numeric, the port is
    // taken, or the server is already started.
    bool Start(const std::string& address, std::uint16_t port, HttpHandler handler,
               const HttpServerLimits& limits, std::string& error);
    std::uint16_t Port() const;
    // Stops listening and closes every connection; waits for a running handler to return.
    void Stop();

private:
    struct Impl;
    Impl* impl_;
};

struct HttpClientOptions {
    long timeoutMs = 30000; // the whole exchange
    long connectTimeoutMs = 5000;
    std::size_t maxResponseBytes = 1024 * 1024; // for Post (not for the streamed body)
    HttpHeaders headers;                        // further request headers
};

struct HttpResult {
    bool ok = false; // the exchange completed (any status); false: error says why
    long status = 0;
    std::string contentType;
    std::string body; // Post only
    std::string error;
};

// A client. Not thread-safe; one per thread. Reuses its connection between calls to the same
// host and port.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // POSTs body with Content-Type application/soap+xml; charset=utf-8 (or contentType) to url
    // (http:// only) and returns the whole answer. A body beyond maxResponseBytes fails the call.
    HttpResult Post(const std::string& url, std::string_view body, const HttpClientOptions& options,
                    std::string_view contentType = {});
    // The same, handing the response body to onData as it arrives (result.body stays empty).
    // onHeaders is called once, before the first byte, with the status and Content-Type;
    // returning false from either callback aborts the transfer (ok = false, error "aborted").
    HttpResult
    PostStreaming(const std::string& url, std::string_view body, const HttpClientOptions& options,
                  const std::function<bool(long status, const std::string& contentType)>& onHeaders,
                  const std::function<bool(const char* data, std::size_t size)>& onData,
                  std::string_view contentType = {});

private:
    struct Impl;
    Impl* impl_;
};

} // namespace ostrada::wsd
