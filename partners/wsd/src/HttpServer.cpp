/*
 * Runs an HTTP server on libmicrohttpd and passes complete requests to one handler. The library
 * calls Impl::Access several times for a request: first with the headers, then with pieces of the
 * body, at last with none, which is when the handler runs and its answer is queued. The body
 * gathers in a Pending that travels through the library's per-request state pointer until
 * Completed deletes it. These callbacks run on the daemon's single thread, so a slow handler or
 * stream source holds up the other connections.
 */
#include "wsd/Http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <strings.h>

namespace ostrada::wsd {
namespace {

// One request's state between libmicrohttpd's calls of the access handler.
struct Pending {
    std::string body;
};

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpHeaders*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Leaves address and port at their defaults when the peer can't be found out; the request still
// goes on. The numeric flags avoid waiting on a name lookup.
void Peer(MHD_Connection* c, HttpRequest& r) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return;
    const sockaddr* sa = info->client_addr;
    socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
    if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        r.peerAddress = host;
        r.peerPort = static_cast<std::uint16_t>(std::atoi(serv));
    }
}

MHD_Result Queue(MHD_Connection* c, int status, const std::string& text) {
    // The copy is needed because text may be a temporary that is gone before the answer is sent.
    // Destroying the response below gives up this function's reference; the queued one keeps its
    // own.
    MHD_Response* resp = MHD_create_response_from_buffer(
        text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    MHD_Result r = MHD_queue_response(c, static_cast<unsigned>(status), resp);
    MHD_destroy_response(resp);
    return r;
}

// Maps the source's result: a positive count is data, 0 the regular end, a negative one or an
// exception a failure that breaks off the answer. Exceptions must not pass through the C library.
// The offset goes unused, so a source has to remember its own position.
ssize_t ReadStream(void* cls, uint64_t, char* buf, size_t max) {
    auto* src = static_cast<HttpBodySource*>(cls);
    long n = -1;
    try {
        n = (*src)(buf, max);
    } catch (...) {
        n = -1;
    }
    if (n > 0)
        return static_cast<ssize_t>(n > static_cast<long>(max) ? max : n);
    return n == 0 ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
}

void FreeStream(void* cls) {
    delete static_cast<HttpBodySource*>(cls);
}

} // namespace

// Ignores case and returns the first match; an absent header and an empty one both give an empty
// string. Without the length test, a longer key with the same start would match too.
std::string FindHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), name.size()) == 0)
            return v;
    return {};
}

struct HttpServer::Impl {
    MHD_Daemon* daemon = nullptr;
    HttpHandler handler;
    HttpServerLimits limits;
    std::uint16_t port = 0;

    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** state) {
        auto* self = static_cast<Impl*>(cls);
        if (!*state) {
            // First call: only the headers are in. A declared body beyond the limit is refused
            // before any of it is read.
            const char* cl =
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (cl) {
                char* end = nullptr;
                unsigned long long n = std::strtoull(cl, &end, 10);
                // With a limit of 1000, a declared 1000 goes on and 1001 gets a 413, as does text
                // without digits.
                if (end == cl || n > self->limits.maxBodyBytes) {
                    self->Refused(c, "a body of " + std::string(cl).substr(0, 24) +
                                         " bytes, over the limit of " +
                                         std::to_string(self->limits.maxBodyBytes));
                    return Queue(c, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large\n");
                }
            }
            *state = new Pending;
            return MHD_YES;
        }
        auto* pending = static_cast<Pending*>(*state);
        if (*uploadSize > 0) {
            if (pending->body.size() + *uploadSize > self->limits.maxBodyBytes) {
                // A chunked body beyond the limit: the connection is closed.
                self->Refused(c, "a body over the limit of " +
                                     std::to_string(self->limits.maxBodyBytes) + " bytes");
                return MHD_NO;
            }
            // Setting uploadSize to 0 tells the library that the whole piece was taken; otherwise
            // it would be offered again and stored twice.
            pending->body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        HttpRequest req;
        req.method = method ? method : "";
        req.path = url ? url : "";
        req.body = std::move(pending->body);
        MHD_get_connection_values(c, MHD_HEADER_KIND, CollectHeader, &req.headers);
        Peer(c, req);
        HttpResponse resp;
        try {
            resp = self->handler(req);
        } catch (...) {
            return Queue(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error\n");
        }
        MHD_Response* r = nullptr;
        // A stream wins over body if both are set, and a negative streamSize means the length is
        // not known in advance. The source moves to the heap because it is read after Access has
        // returned; FreeStream deletes it with the response.
        if (resp.stream) {
            r = MHD_create_response_from_callback(
                resp.streamSize < 0 ? MHD_SIZE_UNKNOWN : static_cast<uint64_t>(resp.streamSize),
                64 * 1024, ReadStream, new HttpBodySource(std::move(resp.stream)), FreeStream);
        } else {
            r = MHD_create_response_from_buffer(resp.body.size(), resp.body.data(),
                                                MHD_RESPMEM_MUST_COPY);
        }
        if (!r)
            return MHD_NO;
        if (!resp.contentType.empty())
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, resp.contentType.c_str());
        for (const auto& [k, v] : resp.headers)
            MHD_add_response_header(r, k.c_str(), v.c_str());
        MHD_Result q = MHD_queue_response(c, static_cast<unsigned>(resp.status), r);
        MHD_destroy_response(r);
        return q;
    }

    void Refused(MHD_Connection* c, const std::string& why) const {
        if (!limits.onRefused)
            return;
        HttpRequest peer;
        Peer(c, peer);
        limits.onRefused(peer.peerAddress, why);
    }

    // Called at the end of a request however it ended, so uploads broken off halfway are released
    // too. After a refusal on the first call the state is still null, and deleting null does
    // nothing.
    static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<Pending*>(*state);
        *state = nullptr;
    }
};

HttpServer::HttpServer() : impl_(new Impl) {}
// The daemon's thread works with impl_ until it is stopped, so Stop has to come before the delete.
HttpServer::~HttpServer() {
    Stop();
    delete impl_;
}

bool HttpServer::Start(const std::string& address, std::uint16_t port, HttpHandler handler,
                       const HttpServerLimits& limits, std::string& error) {
    if (impl_->daemon) {
        error = "HTTP server already started";
        return false;
    }
    sockaddr_storage ss{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
    // Tries IPv4, then IPv6; neither accepts a host name, so localhost is refused.
    if (auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        ::inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
    } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
               ::inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        flags |= MHD_USE_IPv6;
    } else {
        error = "not a numeric address: " + address;
        return false;
    }
    // Set before the daemon starts, as a request may come in on its thread at once.
    impl_->handler = std::move(handler);
    impl_->limits = limits;
    // The pool holds the request line, the headers and the read buffer: its size is the limit on
    // the header block (libmicrohttpd answers 431 beyond it).
    std::size_t pool = limits.maxHeaderBytes < 4096 ? 4096 : limits.maxHeaderBytes;
    // The options are variadic, so each value needs the exact type the library expects, hence the
    // casts.
    impl_->daemon = MHD_start_daemon(
        flags, port, nullptr, nullptr, &Impl::Access, impl_, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&ss), MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.maxConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits.maxConnectionsPerPeer),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.connectionTimeoutSeconds),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::Completed, nullptr, MHD_OPTION_END);
    if (!impl_->daemon) {
        error = "cannot listen on " + address + " port " + std::to_string(port) + ": " +
                std::strerror(errno);
        return false;
    }
    // With port 0 the system picks a free one, so the real number is asked of the daemon.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    impl_->port = info ? info->port : port;
    return true;
}

std::uint16_t HttpServer::Port() const {
    return impl_->port;
}

// May be called repeatedly. MHD_stop_daemon waits for the daemon's thread, so a handler, which
// runs on it, must not call Stop.
void HttpServer::Stop() {
    if (impl_->daemon) {
        MHD_stop_daemon(impl_->daemon);
        impl_->daemon = nullptr;
        impl_->port = 0;
    }
}

} // namespace ostrada::wsd
