#include "acquisition/http_client.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "acquisition/proxy_choice.hpp"
#include "base/ascii.hpp"

namespace zort {

namespace {

Status globalInit() {
    static CURLcode result = [] { return curl_global_init(CURL_GLOBAL_DEFAULT); }();
    if (result != CURLE_OK) return Error(std::string("HTTP client unavailable: ") + curl_easy_strerror(result));
    return {};
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const char* envValue(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Every option goes through here: a libcurl that refuses one (an older one does not know
// CURLOPT_PROTOCOLS_STR, the HTTPS-only guard) must stop the download, not run without it.
template <class T>
Status setOption(CURL* easy, CURLoption option, const char* name, T value) {
    CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc == CURLE_OK) return {};
    return Error(format("libcurl refused option %s: %s", name, curl_easy_strerror(rc)));
}
#define SET(easy, option, value) TRY(setOption(easy, option, #option, value))

Status multiResult(CURLMcode rc, const char* what) {
    if (rc == CURLM_OK) return {};
    return Error(format("HTTP client %s: %s", what, curl_multi_strerror(rc)));
}

}  // namespace

HttpClient::Transfer::~Transfer() {
    // Its only failures are handles that are not what they claim, which the owners rule out;
    // a destructor would have no one to tell.
    if (attached_) (void)curl_multi_remove_handle(multi_, easy_.get());
}

Status HttpClient::Transfer::attach() {
    TRY(multiResult(curl_multi_add_handle(multi_, easy_.get()), "cannot start the request"));
    attached_ = true;
    return {};
}

Result<HttpClient::List> HttpClient::listOf(const std::vector<std::string>& items) {
    List list;
    for (const auto& item : items) {
        // curl_slist_append leaves the list as it was when it cannot grow it.
        curl_slist* longer = curl_slist_append(list.get(), item.c_str());
        if (!longer) return Error("HTTP client unavailable: out of memory");
        (void)list.release();
        list.reset(longer);
    }
    return list;
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(Options options) {
    TRY(globalInit());
    std::unique_ptr<HttpClient> client(new HttpClient(std::move(options)));
    client->multi_.reset(curl_multi_init());
    if (!client->multi_) return Error("HTTP client unavailable: no multi handle");
    client->routes_ = TRY(listOf(client->options_.connectTo));
    return client;
}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

void HttpClient::cancel(const char* why) {
    cancelReason_.store(why, std::memory_order_relaxed);
    cancelled_.store(true, std::memory_order_release);
    // Only hastens it: the sending thread looks at the flag at least once a second anyway, so
    // a wake-up libcurl could not send (no one on this thread to tell) delays the end by that.
    (void)curl_multi_wakeup(multi_.get());
}

std::optional<Error> HttpClient::cancelled() const {
    if (!cancelled_.load(std::memory_order_acquire)) return std::nullopt;
    return Error::cancellation(std::string("request cancelled: ") + cancelReason_.load(std::memory_order_relaxed));
}

// The cause a user can act on first, then libcurl's own words: its error buffer names the
// certificate problem or the address, its code's text only the class.
Error HttpClient::transferError() const {
    std::string said = errorText_[0] ? std::string(errorText_) : curl_easy_strerror(result_);
    long tunnel = 0;
    if (transfer_) curl_easy_getinfo(transfer_->get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel == 407) return Error("proxy asks for a login (407): " + said);
    if (tunnel >= 300) return Error(format("proxy refused the tunnel (%d): %s", static_cast<int64_t>(tunnel), said));
    switch (result_) {
        case CURLE_PEER_FAILED_VERIFICATION: return Error("certificate not trusted: " + said);
        case CURLE_SSL_CACERT_BADFILE: return Error("trust store unreadable: " + said);
        case CURLE_COULDNT_RESOLVE_PROXY: return Error("proxy name not found: " + said);
        case CURLE_COULDNT_RESOLVE_HOST: return Error("host name not found: " + said);
        case CURLE_COULDNT_CONNECT: return Error("no connection: " + said);
        case CURLE_SSL_CONNECT_ERROR: return Error("TLS handshake failed: " + said);
        default: return Error(said);
    }
}

void HttpClient::endRequest() {
    transfer_.reset();
    headersDone_ = false;
    status_ = 0;
    fields_.clear();
    done_ = false;
    result_ = CURLE_OK;
    errorText_[0] = 0;
    paused_ = false;
    held_.clear();
    heldPos_ = 0;
}

Status HttpClient::configure(CURL* easy, const std::string& url) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    long remainingMs = std::max<long>(1, static_cast<long>(remaining.count()));

    // The error buffer first, so that a later refusal is already described in it.
    SET(easy, CURLOPT_ERRORBUFFER, errorText_);
    SET(easy, CURLOPT_URL, url.c_str());
    SET(easy, CURLOPT_HTTPGET, 1L);
    SET(easy, CURLOPT_HTTPHEADER, headers_.get());
    SET(easy, CURLOPT_FOLLOWLOCATION, 0L);
    SET(easy, CURLOPT_PROTOCOLS_STR, "https");
    // Fetch the path exactly as the origin policy judged it, dot segments included.
    SET(easy, CURLOPT_PATH_AS_IS, 1L);
    SET(easy, CURLOPT_TIMEOUT_MS, remainingMs);
    SET(easy, CURLOPT_BUFFERSIZE, static_cast<long>(options_.receiveBuffer));
    SET(easy, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    SET(easy, CURLOPT_HEADERDATA, this);
    SET(easy, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    SET(easy, CURLOPT_WRITEDATA, this);
    // A proxy's own "200 Connection established" is not the server's answer.
    SET(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl keeps its build-time bundle unless told otherwise; the platform convention is
    // that these variables name the trust store.
    if (const char* file = envValue("SSL_CERT_FILE")) SET(easy, CURLOPT_CAINFO, file);
    if (const char* dir = envValue("SSL_CERT_DIR")) SET(easy, CURLOPT_CAPATH, dir);
    // An empty proxy is libcurl's "none", so that nothing it would read itself overrides the
    // choice; libcurl copies the text.
    ProxyChoice proxy = chooseProxy(url);
    route_ = proxy.said;
    SET(easy, CURLOPT_PROXY, proxy.proxy.c_str());
    if (routes_) SET(easy, CURLOPT_CONNECT_TO, routes_.get());
    for (const auto& [option, value] : options_.extraOptions)
        TRY(setOption(easy, option, std::to_string(static_cast<int>(option)).c_str(), value));
    return {};
}

Status HttpClient::start(const std::string& url) {
    endRequest();
    CURL* easy = curl_easy_init();
    if (!easy) return Error("HTTP client unavailable: no easy handle");
    transfer_ = std::make_unique<Transfer>(multi_.get(), easy);
    if (auto s = configure(easy, url); !s) {
        setupFailed_ = true;
        return s;
    }
    if (auto s = transfer_->attach(); !s) {
        setupFailed_ = true;
        return s;
    }
    return {};
}

template <class Ready, class Tick>
Status HttpClient::drive(Ready ready, Tick tick) {
    for (;;) {
        if (cancelled_.load(std::memory_order_acquire)) return {};
        int running = 0;
        TRY(multiResult(curl_multi_perform(multi_.get(), &running), "transfer failed"));
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE && transfer_ && msg->easy_handle == transfer_->get()) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        if (ready() || done_) return {};
        tick();
        TRY(multiResult(curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr), "transfer failed"));
    }
}

Status HttpClient::send(const std::string& url, const std::vector<std::string>& headers, const Waiting& waiting) {
    setupFailed_ = false;
    endRequest();
    headers_ = TRY(listOf(headers));
    auto began = std::chrono::steady_clock::now();
    deadline_ = began + options_.wholeLimit;

    std::string target = url;
    for (size_t chain = 1;; ++chain) {
        TRY(start(target));
        TRY(drive([this] { return headersDone_; },
                  [&] {
                      if (waiting) waiting(std::chrono::steady_clock::now() - began);
                  }));
        if (auto c = cancelled()) return *c;
        if (!headersDone_) return done_ ? transferError() : Error("no response");
        if (isRedirect(status_) && header("location")) {
            // libcurl resolves the location against the request; one it cannot resolve is refused.
            char* next = nullptr;
            if (curl_easy_getinfo(transfer_->get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
                endRequest();
                return Error("unresolvable download redirect");
            }
            std::string location = next;
            if (auto s = options_.redirect(location, chain); !s) {
                endRequest();
                return s;
            }
            target = std::move(location);
            continue;
        }
        return {};
    }
}

std::optional<std::string> HttpClient::header(std::string_view lowerName) const {
    for (const auto& [name, value] : fields_)
        if (name == lowerName) return value;
    return std::nullopt;
}

std::optional<int64_t> HttpClient::contentLength() const {
    // A chunked body declares nothing, whatever a Content-Length beside it says.
    if (header("transfer-encoding")) return std::nullopt;
    auto v = header("content-length");
    if (!v || v->empty()) return std::nullopt;
    int64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n > (INT64_MAX - 9) / 10) return INT64_MAX;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool HttpClient::framedBody() const {
    if (header("transfer-encoding")) return true;
    long version = CURL_HTTP_VERSION_NONE;
    if (transfer_) curl_easy_getinfo(transfer_->get(), CURLINFO_HTTP_VERSION, &version);
    return version >= CURL_HTTP_VERSION_2_0;
}

HttpClient::Read HttpClient::read(char* dst, size_t max) {
    Read r;
    if (heldPos_ < held_.size()) {
        r.n = std::min(max, held_.size() - heldPos_);
        std::memcpy(dst, held_.data() + heldPos_, r.n);
        heldPos_ += r.n;
        return r;
    }
    if (!done_ && transfer_) {
        dst_ = dst;
        room_ = max;
        got_ = 0;
        std::optional<Error> stalled;
        if (paused_) {
            paused_ = false;
            // Hands back what was refused while paused, possibly straight into onBody.
            if (CURLcode rc = curl_easy_pause(transfer_->get(), CURLPAUSE_CONT); rc != CURLE_OK)
                stalled = Error(std::string("HTTP client cannot resume the transfer: ") + curl_easy_strerror(rc));
        }
        if (!stalled) {
            if (auto s = drive([this] { return got_ > 0; }, [] {}); !s) stalled = s.error();
        }
        r.n = got_;
        dst_ = nullptr;
        room_ = 0;
        if (stalled) {
            r.err = std::move(stalled);
            return r;
        }
    }
    if (auto c = cancelled()) {
        r.err = std::move(c);
    } else if (done_ && heldPos_ >= held_.size()) {
        if (result_ == CURLE_OK)
            r.eof = true;
        else
            r.err = transferError();
    } else if (!transfer_) {
        r.err = Error("no response");
    }
    return r;
}

size_t HttpClient::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<HttpClient*>(self);
    size_t len = size * count;
    std::string_view line = trim(std::string_view(data, len));
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an informational one, or a proxy's).
        c->fields_.clear();
        return len;
    }
    if (line.empty()) {
        long code = 0;
        if (c->transfer_) curl_easy_getinfo(c->transfer_->get(), CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            c->status_ = code;
            c->headersDone_ = true;
        }
        return len;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        c->fields_.emplace_back(asciiLower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return len;
}

size_t HttpClient::onBody(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<HttpClient*>(self);
    size_t len = size * count;
    if (c->room_ == 0) {
        // Nobody is reading: keep the bytes in the connection until the next read.
        c->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t take = std::min(len, c->room_);
    std::memcpy(c->dst_ + c->got_, data, take);
    c->got_ += take;
    c->room_ -= take;
    if (take < len) {
        // libcurl hands out whole receives; keep the rest for the next read.
        c->held_.assign(data + take, len - take);
        c->heldPos_ = 0;
        c->room_ = 0;
    }
    return len;
}

}  // namespace zort
