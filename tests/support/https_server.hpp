#pragma once
// A real HTTPS server for tests: loopback, TLS with certificates made at run time by a test
// certificate authority, Range requests answered properly, and misbehaviour on demand per
// path. It answers for any Host name, so clients reach it under the configured host names
// through a host-to-address route or a CONNECT proxy (ConnectProxy below).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zort::test {

/// The test certificate authority and the server certificates, made with OpenSSL on first use
/// and kept in a temporary folder for the life of the process.
struct TestPki {
    std::string caFile;            ///< the test CA's certificate: what SSL_CERT_FILE names in tests
    std::string certFile;          ///< signed by the test CA for *.zort.test, *.storage.zort.test,
    std::string keyFile;           ///<   localhost, 127.0.0.1 and ::1
    std::string strangerCertFile;  ///< the same names, self-signed: trusted by nobody
    std::string strangerKeyFile;
    static const TestPki& get();
};

/// How the server answers one path. The default serves `content` (or `file`) with Range support:
/// "bytes=N-" and "bytes=N-M" get 206 with the true Content-Range, a start past the end 416.
struct Answer {
    std::string content;       ///< the body, in memory
    std::string file;          ///< the body from a file on disk instead (read as it is sent)
    int status = 0;            ///< answer this status with `content` as the body, no Range handling
    std::string location;      ///< sent as Location (with a 3xx `status`)
    bool ignoreRange = false;  ///< answer a Range request with 200 and the whole body
    std::optional<std::string> contentRange;  ///< sent instead of the true Content-Range ("" omits it)
    std::optional<int64_t> contentLength;     ///< declared instead of the true length
    bool omitLength = false;   ///< no Content-Length: the body ends when the connection closes
    bool chunked = false;      ///< chunked transfer coding, no Content-Length
    std::string extra;         ///< bytes sent after the body (chunked, or with `omitLength`)
    std::string contentEncoding;  ///< sent as Content-Encoding, the body unchanged (a proxy that
                                  ///<   ignores "Accept-Encoding: identity" would compress it)
    std::string contentType = "application/octet-stream";  ///< sent as Content-Type
    int64_t cutAfter = -1;     ///< end the connection after this many body bytes
    int stallBeforeHeadersMs = 0;  ///< wait this long before the status line
    int64_t stallAfter = -1;   ///< after this many body bytes ...
    int stallMs = 0;           ///< ... wait this long, then go on
    int64_t trickleEvery = -1; ///< after every this many body bytes ...
    int trickleMs = 0;         ///< ... wait this long

    static Answer serving(std::string content);
    static Answer redirect(std::string to, int status = 302);
    static Answer withStatus(int status, std::string body = "");
};

/// One request as the server saw it.
struct LoggedRequest {
    std::string method;
    std::string target;  ///< path and query as sent
    std::string host;
    std::optional<std::string> range;
    std::optional<std::string> acceptEncoding;
};

class HttpsServer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 0;     ///< 0: any free port
        bool trusted = true;   ///< false: present the self-signed stranger certificate
    };
    HttpsServer();
    explicit HttpsServer(Options options);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    uint16_t port() const;
    const std::string& address() const;
    /// A libcurl CONNECT_TO route that sends every host's port 443 to this server.
    std::string route() const;

    /// Sets (or replaces) the answer for a path; a path without one gets 404.
    void answer(const std::string& path, Answer a);
    std::vector<LoggedRequest> requests() const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// A plain-TCP CONNECT proxy on loopback that relays every tunnel to one target (the test
/// server), whatever host and port the CONNECT names, and records what it was asked for.
class ConnectProxy {
public:
    ConnectProxy(std::string targetAddress, uint16_t targetPort);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    uint16_t port() const;
    /// "http://127.0.0.1:PORT", for https_proxy.
    std::string url() const;
    /// The authorities named by the CONNECT requests so far ("host:port").
    std::vector<std::string> connects() const;
    /// Answers every later CONNECT with these raw bytes (status line, headers and anything
    /// after them) and closes, instead of opening the tunnel: a proxy that asks for a login,
    /// fails upstream, redirects, or sends a page. Empty: tunnels again.
    void answerConnectWith(std::string raw);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// A plain HTTP server on loopback that answers a GET of one path with one body (as a network
/// serves its proxy auto-configuration file) and 404 to anything else.
class PlainHttpServer {
public:
    PlainHttpServer(std::string path, std::string body, std::string contentType);
    ~PlainHttpServer();
    PlainHttpServer(const PlainHttpServer&) = delete;
    PlainHttpServer& operator=(const PlainHttpServer&) = delete;

    /// "http://127.0.0.1:PORT" and the path.
    std::string url() const;
    /// How many times the path was asked for.
    size_t served() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zort::test
