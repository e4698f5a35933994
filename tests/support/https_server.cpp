/*
 * Gives tests real servers to talk to: an HTTPS server with scripted answers and faults, a CONNECT
 * proxy and a plain HTTP server. All three hand a function to a Listener, which accepts
 * connections and runs that function on a separate thread for each one; readRequest parses the
 * header block, one request per connection. The certificates come from a folder that
 * TestPki::get() makes once per process. The HTTPS server and the proxy share their answers and
 * logs with the test under a mutex. Each Impl stops its Listener first when destroyed, so no
 * connection thread outlives the state it uses.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zort::test {

// ---------------------------------------------------------------------------------------------
// Certificates

namespace {

[[noreturn]] void fail(const std::string& what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(what + ": " + buf);
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey() {
    Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!k) fail("key generation");
    return k;
}

// `cert` supplies the subject key identifier and `issuer` the authority key identifier; for a
// self-signed certificate both are the same object. X509_add_ext stores a copy, so `ext` is still
// owned here and freed.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// `issuer` null: self-signed.
Cert makeCert(EVP_PKEY* key, const char* commonName, bool ca, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    // The order matters: the subject key identifier is a hash of the public key, so the key is set
    // first; the authority key identifier of a self-signed certificate is read from its own
    // subject key identifier, so that one is added first; and the signature covers all of it, so
    // signing comes last.
    Cert x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
    // Valid from an hour ago, so a small clock difference does not make a fresh certificate "not
    // yet valid"; the end is 3650 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3650L * 86400);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zort tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : x.get();
    X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
    addExtension(x.get(), signer, NID_subject_key_identifier, "hash");
    addExtension(x.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        addExtension(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(x.get(), signer, NID_ext_key_usage, "serverAuth");
        // A wildcard stands for one label, so *.zort.test matches a.zort.test but not
        // a.storage.zort.test, which needs the second entry. Connections by address match the IP
        // entries.
        addExtension(x.get(), signer, NID_subject_alt_name,
                     "DNS:*.zort.test,DNS:*.storage.zort.test,DNS:localhost,IP:127.0.0.1,IP:::1");
    }
    if (!X509_sign(x.get(), issuerKey ? issuerKey : key, EVP_sha256())) fail("certificate signing");
    return x;
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    bool ok = cert ? PEM_write_X509(f, cert) : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    if (!ok) fail("PEM " + path);
}

// The stranger certificate has the same names as the server's but signs itself, so a client that
// trusts only ca.pem rejects it for its issuer and not for its host name. The CA's private key is
// never written to the folder; it lives until the constructor ends.
struct PkiFolder {
    TestPki pki;
    std::string dir;
    PkiFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zort-pki-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        Key caKey = newKey(), serverKey = newKey(), strangerKey = newKey();
        Cert ca = makeCert(caKey.get(), "Zort test CA", true, nullptr, nullptr, 1);
        Cert server = makeCert(serverKey.get(), "zort.test", false, ca.get(), caKey.get(), 2);
        Cert stranger = makeCert(strangerKey.get(), "zort.test", false, nullptr, nullptr, 3);
        pki.caFile = dir + "/ca.pem";
        pki.certFile = dir + "/server.pem";
        pki.keyFile = dir + "/server.key";
        pki.strangerCertFile = dir + "/stranger.pem";
        pki.strangerKeyFile = dir + "/stranger.key";
        writePem(pki.caFile, ca.get(), nullptr);
        writePem(pki.certFile, server.get(), nullptr);
        writePem(pki.keyFile, nullptr, serverKey.get());
        writePem(pki.strangerCertFile, stranger.get(), nullptr);
        writePem(pki.strangerKeyFile, nullptr, strangerKey.get());
    }
    ~PkiFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

const TestPki& TestPki::get() {
    // A function-local static: built by the first caller, with other threads waiting for it, and
    // removed with its folder at normal process exit. All servers of a process share one CA.
    static PkiFolder folder;
    return folder.pki;
}

// ---------------------------------------------------------------------------------------------
// A listening socket with one thread per connection; stopping it unblocks every connection.

namespace {

// The acceptor thread alone accepts connections and owns workers_ while it runs; each worker runs
// handle_ and then closes its socket. mutex_ guards stopped_ and live_. A socket is either entered
// in live_ before stopped_ is set, and then shut down by stop(), or refused by track(), so stop()
// misses none.
class Listener {
public:
    Listener(const std::string& address, uint16_t port, std::function<void(int)> handle) : handle_(std::move(handle)) {
        // A client that goes away mid-answer must not take the test process with it.
        ::signal(SIGPIPE, SIG_IGN);
        bool v6 = address.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("bad address");
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) throw std::runtime_error("bad address");
            len = sizeof *a;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            throw std::runtime_error("bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
        if (::listen(fd_, 64) != 0) throw std::runtime_error("listen");
        // With port 0 the kernel picks a free port; reading the bound address back gives the real
        // one.
        len = sizeof ss;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        // The pipe must exist before the thread starts, since acceptLoop() polls its read end at
        // once.
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~Listener() { stop(); }

    // Marks the listener as stopped and shuts down the live sockets, so blocked reads and writes
    // return; wakes the sleepers in sleepFor(); writes a byte so that poll() in acceptLoop()
    // returns; joins the acceptor, after which no worker can be added; then joins the workers. The
    // lock is released before the joins because workers need it in untrack(). A later call, such
    // as the destructor's, returns at once.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
            for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
        }
        stopCv_.notify_all();
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        acceptor_.join();
        for (auto& w : workers_) w.thread.join();
        workers_.clear();
        ::close(fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    uint16_t port() const { return port_; }

    /// Waits `ms`; false when the listener stops first.
    bool sleepFor(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a stop that came before the wait began and wake-ups without a
        // cause; wait_for returns its final value, so a stop gives false and a full wait true.
        return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
    }

    /// Registers another socket to be shut down on stop (a proxy's upstream connection).
    bool track(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return false;
        live_.insert(fd);
        return true;
    }
    // Must come before the descriptor is closed: its number can be reused at once, and stop()
    // would then shut down a stranger's socket.
    void untrack(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(fd);
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // stop() ran between poll() and here: it did not see this socket, so it is closed here
            // and the loop ends.
            if (!track(c)) {
                ::close(c);
                return;
            }
            // Finished threads are joined when the next connection arrives, or at the latest in
            // stop(), so the list does not grow with every request served.
            reap();
            auto finished = std::make_shared<std::atomic<bool>>(false);
            workers_.push_back({std::thread([this, c, finished] {
                                    handle_(c);
                                    untrack(c);
                                    ::close(c);
                                    // Set as the last step, so a join in reap() waits for no more
                                    // than the thread's return. The flag is shared because both
                                    // the list entry and the thread use it.
                                    finished->store(true);
                                }),
                                finished});
        }
    }

    void reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->finished->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::function<void(int)> handle_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::list<Worker> workers_;  // touched by the acceptor thread, then by stop() after it ended
    std::mutex mutex_;
    std::condition_variable stopCv_;
    bool stopped_ = false;
    std::set<int> live_;
};

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

struct Request {
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
};

// Reads up to the end of the header block; `recv` returns > 0 bytes, or <= 0 at the end.
template <class Recv>
std::optional<Request> readRequest(Recv recv, std::string* rest = nullptr) {
    std::string data;
    char buf[4096];
    size_t end;
    // The whole buffer is searched again after each read because the blank line may be split
    // between two reads. The size is checked before a read, so `data` can reach 65536 + 4096 bytes
    // before giving up.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > 65536) return std::nullopt;
        int n = recv(buf, static_cast<int>(sizeof buf));
        if (n <= 0) return std::nullopt;
        data.append(buf, static_cast<size_t>(n));
    }
    // Bytes past the blank line already belong to what follows the header; the proxy has to pass
    // them on, or the tunnel would lose its start.
    if (rest) *rest = data.substr(end + 4);
    Request r;
    size_t lineEnd = data.find("\r\n");
    std::string first = data.substr(0, lineEnd);
    size_t s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return std::nullopt;
    r.method = first.substr(0, s1);
    r.target = first.substr(s1 + 1, s2 - s1 - 1);
    size_t pos = lineEnd + 2;
    while (pos < end) {
        size_t e = data.find("\r\n", pos);
        std::string line = data.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        r.headers.emplace(lowerCase(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
    }
    return r;
}

// `name` must be in lower case, as the map's keys are.
std::optional<std::string> field(const Request& r, const std::string& name) {
    auto it = r.headers.find(name);
    if (it == r.headers.end()) return std::nullopt;
    return it->second;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// "bytes=N-" or "bytes=N-M" against a body of `size` bytes.
struct Span {
    int64_t first, last;
};
// "bytes=10-19" has its dash at 2 and gives {10, 19}; "bytes=10-" gives {10, INT64_MAX}, cut to
// the body later. A suffix range such as "bytes=-5" (dash at 0), a list of ranges, a reversed
// range or a number too big for stoll gives nullopt, and respond() then sends the whole body with
// 200.
std::optional<Span> parseRange(const std::string& value) {
    if (value.rfind("bytes=", 0) != 0) return std::nullopt;
    std::string byteRange = value.substr(6);
    size_t dash = byteRange.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    try {
        size_t used = 0;
        Span s{std::stoll(byteRange.substr(0, dash), &used), INT64_MAX};
        if (used != dash) return std::nullopt;
        if (dash + 1 < byteRange.size()) {
            s.last = std::stoll(byteRange.substr(dash + 1), &used);
            if (used != byteRange.size() - dash - 1 || s.last < s.first) return std::nullopt;
        }
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

Answer Answer::serving(std::string content) {
    Answer a;
    a.content = std::move(content);
    return a;
}

Answer Answer::redirect(std::string to, int status) {
    Answer a;
    a.status = status;
    a.location = std::move(to);
    return a;
}

Answer Answer::withStatus(int status, std::string body) {
    Answer a;
    a.status = status;
    a.content = std::move(body);
    return a;
}

// ---------------------------------------------------------------------------------------------
// The server

struct HttpsServer::Impl {
    Options options;
    SSL_CTX* ctx = nullptr;
    mutable std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::vector<LoggedRequest> log;
    std::unique_ptr<Listener> listener;

    explicit Impl(Options o) : options(std::move(o)) {
        const TestPki& pki = TestPki::get();
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) fail("SSL_CTX_new");
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // With `trusted` off the server shows the stranger certificate, so that a client checking
        // against the test CA refuses the handshake.
        const std::string& cert = options.trusted ? pki.certFile : pki.strangerCertFile;
        const std::string& key = options.trusted ? pki.keyFile : pki.strangerKeyFile;
        if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            fail("server certificate");
        listener = std::make_unique<Listener>(options.address, options.port, [this](int fd) { serve(fd); });
    }

    ~Impl() {
        // The connection threads use `ctx`, so they must have ended before it is freed.
        listener->stop();
        SSL_CTX_free(ctx);
    }

    // One connection, one request: handshake, header block, log entry, answer. A request body is
    // not read. The descriptor stays the Listener's: SSL_free does not close one set with
    // SSL_set_fd.
    void serve(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            auto req = readRequest([ssl](char* b, int n) { return SSL_read(ssl, b, n); });
            if (req) {
                Answer a;
                {
                    // The request is logged before its answer goes out, so a client that has the
                    // answer also finds the request in requests(). The Answer is copied, so a slow
                    // or stalled send does not hold the lock and a later answer() does not change
                    // it midway.
                    std::lock_guard<std::mutex> lock(mutex);
                    log.push_back({req->method, req->target, field(*req, "host").value_or(""), field(*req, "range"),
                                   field(*req, "accept-encoding")});
                    // The query is ignored for the lookup but kept in the log: /a?x=1 is answered
                    // as /a.
                    std::string path = req->target.substr(0, req->target.find('?'));
                    auto it = answers.find(path);
                    a = it != answers.end() ? it->second : Answer::withStatus(404, "not found\n");
                }
                // Without SSL_shutdown the client gets no close_notify and can tell the cut from a
                // proper end.
                if (respond(ssl, *req, a)) SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
    }

    static bool writeAll(SSL* ssl, const char* p, size_t n) {
        while (n > 0) {
            int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
            int w = SSL_write(ssl, p, chunk);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    static bool writeAll(SSL* ssl, const std::string& s) { return writeAll(ssl, s.data(), s.size()); }

    // False when the connection is to end without a TLS close (it broke, or the server stops).
    bool respond(SSL* ssl, const Request& req, const Answer& a) {
        if (a.stallBeforeHeadersMs > 0 && !listener->sleepFor(a.stallBeforeHeadersMs)) return false;
        // A non-zero status takes a short path: that status, an optional Location and `content`.
        // The file, range, chunk and mid-body stall settings below do not apply to it; the stall
        // before the headers does.
        if (a.status != 0) {
            std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
            if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
            head += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(a.content.size()) +
                    "\r\nConnection: close\r\n\r\n";
            return writeAll(ssl, head + a.content);
        }

        int64_t size = static_cast<int64_t>(a.content.size());
        int fileFd = -1;
        if (!a.file.empty()) {
            fileFd = ::open(a.file.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fileFd < 0 || ::fstat(fileFd, &st) != 0) return writeAll(ssl, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            size = st.st_size;
        }
        struct CloseFile {
            int fd;
            ~CloseFile() {
                if (fd >= 0) ::close(fd);
            }
        } closeFile{fileFd};

        int status = 200;
        // `first` and `last` are both inclusive. An empty body gives last = -1 and length 0, so
        // the loop below sends nothing.
        int64_t first = 0, last = size - 1;
        auto range = field(req, "range");
        if (range && !a.ignoreRange) {
            if (auto span = parseRange(*range)) {
                // For a body of 15 bytes, "bytes=15-" gets 416, while "bytes=10-19" is cut to
                // 10-14, which is 5 bytes. An empty body answers 416 to every range that parses.
                if (span->first >= size) {
                    return writeAll(ssl, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                             std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                }
                status = 206;
                first = span->first;
                last = std::min(span->last, size - 1);
            }
        }
        int64_t length = last - first + 1;

        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        head += "Content-Type: " + a.contentType + "\r\nAccept-Ranges: bytes\r\n";
        if (status == 206) {
            std::string cr = a.contentRange.value_or("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                     std::to_string(size));
            if (!cr.empty()) head += "Content-Range: " + cr + "\r\n";
        }
        if (!a.contentEncoding.empty()) head += "Content-Encoding: " + a.contentEncoding + "\r\n";
        if (a.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!a.omitLength)
            head += "Content-Length: " + std::to_string(a.contentLength.value_or(length)) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!writeAll(ssl, head)) return false;

        // Large writes: TLS cannot use sendfile, so fewer, bigger records are what keeps it fast.
        constexpr size_t block = 1 << 20;
        std::string buf;
        int64_t sent = 0;
        // In chunked mode each piece becomes one chunk: size in hex, line break, data, line break;
        // a full block of 1048576 bytes starts with "100000".
        auto sendPiece = [&](const char* p, size_t n) {
            if (!a.chunked) return writeAll(ssl, p, n);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            return writeAll(ssl, size) && writeAll(ssl, p, n) && writeAll(ssl, "\r\n");
        };
        // Each round first acts on the position it has reached, then sends a piece that ends no
        // later than the next position where something is to happen. The tests compare `sent` for
        // an exact match, so a piece must never jump over such a position. Positions count from
        // the start of the part being sent, not from the start of the whole body.
        while (sent < length) {
            // Returns true: the body is short but the TLS close is orderly, so a client can notice
            // it only by an announced length or the missing last chunk.
            if (sent == a.cutAfter) return true;
            if (sent == a.stallAfter && a.stallMs > 0 && !listener->sleepFor(a.stallMs)) return false;
            bool trickles = a.trickleEvery > 0;
            if (trickles && sent > 0 && sent % a.trickleEvery == 0 && !listener->sleepFor(a.trickleMs)) return false;
            int64_t n = std::min<int64_t>(length - sent, static_cast<int64_t>(block));
            // With trickleEvery 1000, sent 2500 gives (2 + 1) * 1000 = 3000, so the piece has at
            // most 500 bytes. A stallAfter of 2800 shrinks it to 300. Positions already passed,
            // and -1, fail stop > sent and change nothing.
            int64_t nextTrickle = trickles ? (sent / a.trickleEvery + 1) * a.trickleEvery : -1;
            for (int64_t stop : {a.cutAfter, a.stallAfter, nextTrickle})
                if (stop > sent && stop < sent + n) n = stop - sent;
            const char* p;
            if (fileFd >= 0) {
                buf.resize(static_cast<size_t>(n));
                // pread takes its own offset, so a range needs no seek. Fewer bytes than asked
                // for, as when the file got shorter after fstat, mean the promised answer cannot
                // be completed.
                ssize_t got = ::pread(fileFd, buf.data(), static_cast<size_t>(n), first + sent);
                if (got != n) return false;
                p = buf.data();
            } else {
                p = a.content.data() + first + sent;
            }
            if (!sendPiece(p, static_cast<size_t>(n))) return false;
            sent += n;
        }
        // The loop ends before it can test a cut at exactly `length`; here such a cut drops
        // `extra` and the last chunk.
        if (sent == a.cutAfter) return true;
        if (!a.extra.empty() && !sendPiece(a.extra.data(), a.extra.size())) return false;
        if (a.chunked && !writeAll(ssl, "0\r\n\r\n")) return false;
        return true;
    }
};

HttpsServer::HttpsServer() : HttpsServer(Options{}) {}
HttpsServer::HttpsServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpsServer::~HttpsServer() = default;

uint16_t HttpsServer::port() const { return impl_->listener->port(); }
const std::string& HttpsServer::address() const { return impl_->options.address; }

std::string HttpsServer::route() const {
    std::string addr = address().find(':') != std::string::npos ? "[" + address() + "]" : address();
    return ":443:" + addr + ":" + std::to_string(port());
}

void HttpsServer::answer(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers[path] = std::move(a);
}

std::vector<LoggedRequest> HttpsServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->log;
}

void HttpsServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->log.clear();
}

// ---------------------------------------------------------------------------------------------
// The CONNECT proxy

struct ConnectProxy::Impl {
    std::string targetAddress;
    uint16_t targetPort;
    mutable std::mutex mutex;
    std::vector<std::string> connects;
    std::string connectAnswer;
    std::unique_ptr<Listener> listener;

    Impl(std::string address, uint16_t port) : targetAddress(std::move(address)), targetPort(port) {
        listener = std::make_unique<Listener>("127.0.0.1", 0, [this](int fd) { tunnel(fd); });
    }
    ~Impl() { listener->stop(); }

    static bool sendAll(int fd, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    // Connects to the fixed target given to the constructor, whatever host the client named; gives
    // -1 on failure and otherwise a descriptor the caller must close.
    int connectTarget() {
        bool v6 = targetAddress.find(':') != std::string::npos;
        int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(targetPort);
            ::inet_pton(AF_INET6, targetAddress.c_str(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(targetPort);
            ::inet_pton(AF_INET, targetAddress.c_str(), &a->sin_addr);
            len = sizeof *a;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void tunnel(int client) {
        std::string rest;
        auto req = readRequest([client](char* b, int n) { return static_cast<int>(::recv(client, b, static_cast<size_t>(n), 0)); },
                               &rest);
        if (!req) return;
        if (req->method != "CONNECT") {
            const char* no = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(client, no, std::strlen(no));
            return;
        }
        std::string refusal;
        {
            std::lock_guard<std::mutex> lock(mutex);
            connects.push_back(req->target);
            refusal = connectAnswer;
        }
        // A refusal is sent as it stands, so it must hold its own status line and blank line;
        // empty means to tunnel.
        if (!refusal.empty()) {
            sendAll(client, refusal.data(), refusal.size());
            return;
        }
        int upstream = connectTarget();
        if (upstream < 0) {
            const char* bad = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            sendAll(client, bad, std::strlen(bad));
            return;
        }
        // Both sockets have to be known to the Listener: relay() waits without a time limit, and
        // stop() ends it by shutting them down.
        if (!listener->track(upstream)) {
            ::close(upstream);
            return;
        }
        const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (sendAll(client, ok, std::strlen(ok)) && sendAll(upstream, rest.data(), rest.size())) relay(client, upstream);
        listener->untrack(upstream);
        ::close(upstream);
    }

    static void relay(int a, int b) {
        std::vector<char> buf(1 << 18);
        bool aOpen = true, bOpen = true;
        while (aOpen || bOpen) {
            // poll() skips negative descriptors, so a finished direction no longer wakes the loop
            // with its end of file.
            pollfd fds[2] = {{aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) return;
            for (int k = 0; k < 2; ++k) {
                if (!fds[k].revents) continue;
                int from = k == 0 ? a : b, to = k == 0 ? b : a;
                ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
                // End of file on one side is passed on as a half-close, and the other direction
                // runs on until it ends too: a client that has finished sending still gets the
                // rest of the answer. An error ends both directions.
                if (n <= 0) {
                    (k == 0 ? aOpen : bOpen) = false;
                    ::shutdown(to, SHUT_WR);
                    if (n < 0) return;
                    continue;
                }
                if (!sendAll(to, buf.data(), static_cast<size_t>(n))) return;
            }
        }
    }
};

ConnectProxy::ConnectProxy(std::string targetAddress, uint16_t targetPort)
    : impl_(std::make_unique<Impl>(std::move(targetAddress), targetPort)) {}
ConnectProxy::~ConnectProxy() = default;

uint16_t ConnectProxy::port() const { return impl_->listener->port(); }
std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> ConnectProxy::connects() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->connects;
}

void ConnectProxy::answerConnectWith(std::string raw) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->connectAnswer = std::move(raw);
}

// ---------------------------------------------------------------------------------------------
// The plain HTTP server

struct PlainHttpServer::Impl {
    std::string path, body, contentType;
    std::atomic<size_t> served{0};
    std::unique_ptr<Listener> listener;

    Impl(std::string p, std::string b, std::string t) : path(std::move(p)), body(std::move(b)), contentType(std::move(t)) {
        listener = std::make_unique<Listener>("127.0.0.1", 0, [this](int fd) { serve(fd); });
    }
    ~Impl() { listener->stop(); }

    void serve(int fd) {
        auto req = readRequest([fd](char* b, int n) { return static_cast<int>(::recv(fd, b, static_cast<size_t>(n), 0)); });
        if (!req) return;
        std::string answer;
        // The target is compared whole, query included; other methods and paths get 404 and are
        // not counted. Counting comes before sending, so a client that has the body also finds it
        // counted.
        if (req->method == "GET" && req->target == path) {
            ++served;
            answer = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        } else {
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        for (size_t sent = 0; sent < answer.size();) {
            ssize_t w = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (w <= 0) return;
            sent += static_cast<size_t>(w);
        }
    }
};

PlainHttpServer::PlainHttpServer(std::string path, std::string body, std::string contentType)
    : impl_(std::make_unique<Impl>(std::move(path), std::move(body), std::move(contentType))) {}
PlainHttpServer::~PlainHttpServer() = default;

std::string PlainHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->listener->port()) + impl_->path;
}

size_t PlainHttpServer::served() const { return impl_->served.load(); }

}  // namespace zort::test
