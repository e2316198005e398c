// The HTTP server and client on 127.0.0.1: against each other, against curl (a real client),
// and at their limits (body and header size, an idle client, an answer too large).
#include "wsd/Http.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace ostrada::wsd {
namespace {

// A server that echoes the request and remembers the peers it saw.
class EchoServer {
public:
    // Port 0 lets the system pick a free port, which Url() and Port() then report. A failed start
    // is only recorded: gtest's ASSERT macros cannot be used in a constructor, so the test body
    // runs on regardless.
    explicit EchoServer(HttpServerLimits limits = {}) {
        std::string error;
        EXPECT_TRUE(server_.Start(
            "127.0.0.1", 0,
            [this](const HttpRequest& r) {
                // The handler runs on the server's side while the test may call Requests(), so the
                // list is guarded. The lock is also held while Stream() builds its response, but
                // not while the pieces are produced, since that callback runs after the handler
                // has returned.
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the path is looked at, so /stream requests count too and
                // Requests().size() is the number of requests that got as far as the handler.
                requests_.push_back(r);
                if (r.path == "/stream")
                    return Stream(r);
                HttpResponse resp;
                resp.contentType = "application/soap+xml";
                resp.headers = {{"X-Echo-Method", r.method}};
                // Method, path and content type on the first line, the request body after it: one
                // string comparison in a test then covers all that the server understood.
                resp.body = r.method + " " + r.path + " " + FindHeader(r.headers, "content-type") +
                            "\n" + r.body;
                return resp;
            },
            limits, error))
            << error;
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
    }
    // Returns a copy made under the lock, so a test can index it freely while the server goes on
    // adding requests.
    std::vector<HttpRequest> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::uint16_t Port() const { return server_.Port(); }

    // A body of 'size' bytes, produced in pieces of at most 1000 bytes: byte i is i % 251.
    static HttpResponse Stream(const HttpRequest& r) {
        HttpResponse resp;
        resp.contentType = "application/octet-stream";
        // The position is shared by all copies of the callback, so a copied response continues at
        // the same byte. The pointer also lets the lambda, which is not mutable, advance it.
        auto sent = std::make_shared<std::size_t>(0);
        // The request body is the wanted size in decimal: "5000" asks for 5000 bytes. It is parsed
        // here because the callback must not refer to the request later; std::stoul throws if the
        // body does not start with a number.
        const std::size_t size = std::stoul(r.body);
        resp.stream = [sent, size](char* buf, std::size_t max) -> long {
            // The smallest of the buffer's room, 1000 and what is left. A size of 2500 gives 1000,
            // 1000, 500 and then 0, given a large enough buffer. *sent never passes size, so the
            // unsigned subtraction cannot wrap.
            std::size_t n = std::min<std::size_t>({max, 1000, size - *sent});
            // The pattern's period does not divide the piece size: after 1000 bytes it stands at
            // 1000 % 251 = 247, so a lost, repeated or swapped piece shows up as wrong bytes.
            for (std::size_t i = 0; i < n; ++i)
                buf[i] = static_cast<char>((*sent + i) % 251);
            *sent += n;
            return static_cast<long>(n);
        };
        return resp;
    }

private:
    std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    HttpServer server_; // last: stopped before what its handler uses is destroyed
};

TEST(Http, ClientAndServerExchangeASoapBody) {
    EchoServer server;
    HttpClient client;
    HttpResult r = client.Post(server.Url("/wsd/scan"), "<x>1</x>", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/soap+xml");
    // The content type in the echo was not set by the test: it is what the client sends with
    // default options.
    EXPECT_EQ(r.body, "POST /wsd/scan application/soap+xml; charset=utf-8\n<x>1</x>");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].peerAddress, "127.0.0.1");
    EXPECT_NE(reqs[0].peerPort, 0);
}

TEST(Http, ClientReusesItsConnection) {
    EchoServer server;
    // One client for all three posts: the connection can only be reused if the object that holds
    // it lives across the loop.
    HttpClient client;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.Post(server.Url("/a"), "x", {}).ok);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The same source port each time: one TCP connection carried every request.
    EXPECT_EQ(reqs[0].peerPort, reqs[1].peerPort);
    EXPECT_EQ(reqs[1].peerPort, reqs[2].peerPort);
}

TEST(Http, EnvironmentProxyIsNotUsed) {
    EchoServer server;
    // A proxy that does not exist: a client honouring it would fail to connect.
    ostrada::test::EnvGuard p1("http_proxy", "http://127.0.0.1:9");
    ostrada::test::EnvGuard p2("HTTP_PROXY", "http://127.0.0.1:9");
    ostrada::test::EnvGuard p3("no_proxy", std::nullopt);
    // Created after the guards, so the proxy variables are in place whether the client reads them
    // now or at the request.
    HttpClient client;
    HttpResult r = client.Post(server.Url("/p"), "x", {});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
}

TEST(Http, StreamedResponseArrivesWholeAndInOrder) {
    EchoServer server;
    HttpClient client;
    // 3145745 bytes, not a multiple of 1000: if every earlier piece is full, the last one has 745
    // bytes, so a short final piece is covered as well.
    const std::size_t size = 3 * 1024 * 1024 + 17;
    long status = 0;
    std::string type;
    std::size_t got = 0;
    bool inOrder = true;
    // The first callback gets the status and content type, the second the body piece by piece;
    // each returns true to go on. Both write to locals of this test through references, which is
    // why those are declared before the call.
    HttpResult r = client.PostStreaming(
        server.Url("/stream"), std::to_string(size), {},
        [&](long s, const std::string& t) {
            status = s;
            type = t;
            return true;
        },
        [&](const char* d, std::size_t n) {
            // got still counts the bytes before this piece, so d[i] has offset got + i; it may
            // grow only after the loop. The cast matters because values from 128 to 250 are
            // negative where char is signed.
            for (std::size_t i = 0; i < n; ++i)
                inOrder &= static_cast<unsigned char>(d[i]) == (got + i) % 251;
            got += n;
            return true;
        });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(type, "application/octet-stream");
    EXPECT_EQ(got, size);
    EXPECT_TRUE(inOrder);
    // The body went to the callback, so the result holds no second copy of it.
    EXPECT_TRUE(r.body.empty());

    // A callback that stops aborts the transfer.
    r = client.PostStreaming(
        server.Url("/stream"), std::to_string(size), {},
        [](long, const std::string&) { return true; },
        [](const char*, std::size_t) { return false; });
    // Stopping on purpose is reported as a failed call with a fixed text, which lets a caller tell
    // it from a network error.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "aborted");
}

TEST(Http, AnswerBeyondTheLimitFailsTheCall) {
    EchoServer server;
    HttpClient client;
    HttpClientOptions o;
    // The server echoes the request body, so the 2000 bytes posted below come back with a line in
    // front and are sure to exceed this.
    o.maxResponseBytes = 1000;
    HttpResult r = client.Post(server.Url("/a"), std::string(2000, 'y'), o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("larger than 1000"), std::string::npos) << r.error;
    // The streamed answer of an unknown length is checked as it arrives.
    r = client.Post(server.Url("/stream"), "5000", o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("larger than 1000"), std::string::npos) << r.error;
    // No part of the cut answer is handed out, so a caller cannot take the beginning for the
    // whole.
    EXPECT_TRUE(r.body.empty());
}

TEST(Http, ClientRefusesOtherSchemesAndReportsErrors) {
    HttpClient client;
    // The error must name the scheme and not a failed connection.
    HttpResult r = client.Post("https://127.0.0.1:1/x", "x", {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("only http://"), std::string::npos) << r.error;
    r = client.Post("file:///etc/passwd", "x", {});
    EXPECT_FALSE(r.ok);
    // Nothing listens on the discard port of loopback.
    r = client.Post("http://127.0.0.1:9/x", "x", {});
    EXPECT_FALSE(r.ok);
    // The wording of a refused connection is left open; the test only needs some text to be there.
    EXPECT_FALSE(r.error.empty());
}

TEST(Http, BodyBeyondTheLimitGets413) {
    HttpServerLimits limits;
    // The limit is inclusive: the body of 1000 bytes below is served and the one of 1001 is
    // refused.
    limits.maxBodyBytes = 1000;
    EchoServer server(limits);
    HttpClient client;
    HttpResult r = client.Post(server.Url("/a"), std::string(1000, 'x'), {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    r = client.Post(server.Url("/a"), std::string(1001, 'x'), {});
    // ok tells that an HTTP answer came back, not that the server was pleased: a 413 still has ok
    // set, so callers must look at status too.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(server.Requests().size(), 1u); // the handler never saw it
}

std::string Curl(const std::string& args) {
    // Returns the exit status and the output as one string, such as "0:413". 2>&1 puts curl's
    // error text into it, -S keeps that text despite -s, and --noproxy keeps the environment's
    // proxy out. The arguments pass through a shell, so callers quote them.
    std::string out;
    int rc = ostrada::test::RunCommand("curl --noproxy '*' -s -S " + args + " 2>&1", &out);
    return std::to_string(rc) + ":" + out;
}

TEST(Http, CurlIsServed) {
    HttpServerLimits limits;
    limits.maxBodyBytes = 4096;
    // The mutex and the list are declared before the server because onRefused refers to them:
    // locals are destroyed in reverse order, so the server goes first.
    std::mutex refusedMutex;
    std::vector<std::string> refused; // what the server's owner is told, one entry a refusal
    limits.onRefused = [&](const std::string& peer, const std::string& why) {
        std::lock_guard lock(refusedMutex);
        refused.push_back(peer + ": " + why);
    };
    EchoServer server(limits);
    ostrada::test::TempDir dir;
    ostrada::test::WriteTextFile(dir / "small", "<a/>");
    ostrada::test::WriteTextFile(dir / "big", std::string(5000, 'z'));
    EXPECT_EQ(Curl("-H 'Content-Type: text/xml' --data-binary @" + dir / "small" + " " +
                   server.Url("/x")),
              "0:POST /x text/xml\n<a/>");
    // Declared too large: 413 before the body is read.
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' --data-binary @" + dir / "big" + " " +
                   server.Url("/x")),
              "0:413");
    // Chunked (no length declared) and too large: the connection is closed.
    std::string chunked = Curl("-o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' "
                               "--data-binary @" +
                               dir / "big" + " " + server.Url("/x"));
    // Only curl's exit status is checked: "0:" would mean that it took the transfer for a success.
    // The rest of the string depends on how far curl got.
    EXPECT_NE(chunked.substr(0, 2), "0:") << chunked;
    // Just the small file came through; neither large upload reached the handler.
    EXPECT_EQ(server.Requests().size(), 1u);
    {
        std::lock_guard lock(refusedMutex);
        // The served request leaves no entry, and the two refusals stand in the order of the curl
        // calls.
        ASSERT_EQ(refused.size(), 2u);
        EXPECT_EQ(refused[0], "127.0.0.1: a body of 5000 bytes, over the limit of 4096");
        // Without a declared length the full size is not known when the limit is hit, so this
        // message can name only the limit, while the one before also gives 5000.
        EXPECT_EQ(refused[1], "127.0.0.1: a body over the limit of 4096 bytes");
    }
    // A streamed answer, chunked, read by curl.
    std::string out;
    // The status of a pipeline is that of its last command, here wc, so a failure of curl shows up
    // in the byte count below.
    ASSERT_EQ(ostrada::test::RunCommand("curl --noproxy '*' -s --data-binary 100000 " +
                                            server.Url("/stream") + " | wc -c",
                                        &out),
              0);
    // std::stoul skips the leading blanks that some versions of wc print.
    EXPECT_EQ(std::stoul(out), 100000u);
}

// A raw TCP connection to the server, for what no well-behaved client does.
int Connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address are stored in network byte order, hence htons here and htonl below.
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is recorded but the descriptor is returned all the same; the caller owns it
    // and closes it.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Everything the server sends until it closes (bounded by a minute, far beyond the limits used).
std::string ReadUntilClosed(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        // The minute applies to each wait and starts again after every piece. When it runs out the
        // marker is added, so a connection left open can never compare equal to an expected "".
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0)
            return got + "<still open>";
        ssize_t n = ::read(fd, buf, sizeof buf);
        // 0 is an orderly close and a negative value an error such as a reset; both count as
        // closed, since a server that drops a connection with unread data may cause either.
        if (n <= 0)
            return got;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(Http, IdleClientIsDisconnected) {
    HttpServerLimits limits;
    limits.connectionTimeoutSeconds = 1;
    EchoServer server(limits);
    int fd = Connect(server.Port());
    // Cut in the middle of a header name: the header block never ends, so there is no request the
    // server could hand to its handler.
    std::string partial = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Len";
    ASSERT_EQ(::write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
    // The client stalls; the server closes the connection without handling anything.
    EXPECT_EQ(ReadUntilClosed(fd), "");
    ::close(fd);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(Http, ConnectionsBeyondTheLimitAreClosed) {
    HttpServerLimits limits;
    // The total leaves room for more, so it is the limit of 2 per peer that turns the third
    // connection away.
    limits.maxConnections = 8;
    limits.maxConnectionsPerPeer = 2;
    EchoServer server(limits);
    int a = Connect(server.Port()), b = Connect(server.Port());
    // Make sure both are served before the third comes: one request on each.
    for (int fd : {a, b}) {
        // There is no "Connection: close", so under HTTP/1.1 the connection stays open after the
        // answer and goes on counting against the limit.
        std::string req = "POST /k HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx";
        ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        // An answer that can be read proves that the server has accepted this connection; a
        // finished connect() alone would only show that it is in the listen queue.
        ASSERT_EQ(::poll(&p, 1, 60000), 1);
        ASSERT_GT(::read(fd, buf, sizeof buf), 0);
    }
    int c = Connect(server.Port());
    std::string req = "POST /k HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx";
    ::write(c, req.data(), req.size());
    // The third client gets no status line at all, just the close.
    EXPECT_EQ(ReadUntilClosed(c), "");
    for (int fd : {a, b, c})
        ::close(fd);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(Http, HeaderBlockBeyondTheLimitIsRefused) {
    HttpServerLimits limits;
    limits.maxHeaderBytes = 4096;
    EchoServer server(limits);
    int fd = Connect(server.Port());
    // The one header of 8000 bytes is beyond the 4096 allowed. "Connection: close" fits the way
    // the answer is read below, up to the close.
    std::string req = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(8000, 'h') +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::write(fd, req.data(), req.size());
    std::string answer = ReadUntilClosed(fd);
    ::close(fd);
    // rfind with position 0 looks only at the start, so this checks that the answer begins with
    // the 431 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer;
    EXPECT_TRUE(server.Requests().empty());
}

TEST(Http, StartRefusals) {
    HttpServer a;
    std::string error;
    // A host name is refused, even one as common as localhost: the address has to be given in
    // digits.
    EXPECT_FALSE(a.Start(
        "localhost", 0, [](const HttpRequest&) { return HttpResponse(); }, {}, error));
    EXPECT_NE(error.find("not a numeric address"), std::string::npos) << error;
    // A refused Start leaves the object usable, so the same server can be started with a proper
    // address.
    ASSERT_TRUE(a.Start(
        "127.0.0.1", 0, [](const HttpRequest&) { return HttpResponse(); }, {}, error))
        << error;
    // A second Start on a running server fails without disturbing the first: a.Port() is still
    // needed below to provoke the clash with b.
    EXPECT_FALSE(a.Start(
        "127.0.0.1", 0, [](const HttpRequest&) { return HttpResponse(); }, {}, error));
    EXPECT_NE(error.find("already started"), std::string::npos);
    HttpServer b;
    EXPECT_FALSE(b.Start(
        "127.0.0.1", a.Port(), [](const HttpRequest&) { return HttpResponse(); }, {}, error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    a.Stop();
    // Port() goes back to 0 after Stop(), so a port other than 0 stands for a running server.
    EXPECT_EQ(a.Port(), 0);
}

TEST(Http, ServesOnIpv6Loopback) {
    HttpServer server;
    std::string error;
    ASSERT_TRUE(server.Start(
        "::1", 0,
        [](const HttpRequest& r) {
            HttpResponse resp;
            resp.body = r.peerAddress;
            return resp;
        },
        {}, error))
        << error;
    HttpClient client;
    // An IPv6 address needs brackets in a URL, otherwise its colons could not be told from the one
    // before the port. The peer address in the echo comes without them.
    HttpResult r = client.Post("http://[::1]:" + std::to_string(server.Port()) + "/", "x", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "::1");
}

TEST(Http, HandlerExceptionBecomes500) {
    HttpServer server;
    std::string error;
    // The lambda needs its return type spelled out: with nothing but a throw in it, void would be
    // deduced.
    ASSERT_TRUE(server.Start(
        "127.0.0.1", 0,
        [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); }, {}, error));
    HttpClient client;
    HttpResult r = client.Post("http://127.0.0.1:" + std::to_string(server.Port()) + "/", "x", {});
    // The exception stays within the server: the client gets a complete HTTP answer and not a
    // broken connection.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 500);
}

} // namespace
} // namespace ostrada::wsd
