#include "acquisition/http_client.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/ascii.hpp"

namespace zort {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

}  // namespace

Result<std::unique_ptr<HttpClient>> HttpClient::create(Options options) {
    globalInit();
    std::unique_ptr<HttpClient> client(new HttpClient(std::move(options)));
    client->multi_ = curl_multi_init();
    if (!client->multi_) return Error("HTTP client unavailable");
    for (const auto& r : client->options_.connectTo) client->routes_ = curl_slist_append(client->routes_, r.c_str());
    return client;
}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

HttpClient::~HttpClient() {
    endRequest();
    if (headers_) curl_slist_free_all(headers_);
    if (routes_) curl_slist_free_all(routes_);
    if (multi_) curl_multi_cleanup(multi_);
}

void HttpClient::cancel(const char* why) {
    cancelReason_.store(why, std::memory_order_relaxed);
    cancelled_.store(true, std::memory_order_release);
    curl_multi_wakeup(multi_);
}

std::optional<Error> HttpClient::cancelled() const {
    if (!cancelled_.load(std::memory_order_acquire)) return std::nullopt;
    return Error::cancellation(std::string("request cancelled: ") + cancelReason_.load(std::memory_order_relaxed));
}

Error HttpClient::transferError() const {
    std::string text = curl_easy_strerror(result_);
    if (errorText_[0]) text += std::string(": ") + errorText_;
    return Error(text);
}

void HttpClient::endRequest() {
    if (easy_) {
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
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

Status HttpClient::start(const std::string& url) {
    endRequest();
    easy_ = curl_easy_init();
    if (!easy_) return Error("HTTP client unavailable");
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    long remainingMs = std::max<long>(1, static_cast<long>(remaining.count()));

    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    // Fetch the path exactly as the origin policy judged it, dot segments included.
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, remainingMs);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(options_.receiveBuffer));
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // A proxy's own "200 Connection established" is not the server's answer.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl keeps its build-time bundle unless told otherwise; the platform convention is
    // that these variables name the trust store.
    if (const char* file = envValue("SSL_CERT_FILE")) curl_easy_setopt(easy_, CURLOPT_CAINFO, file);
    if (const char* dir = envValue("SSL_CERT_DIR")) curl_easy_setopt(easy_, CURLOPT_CAPATH, dir);

    if (routes_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, routes_);

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Error("HTTP client unavailable");
    return {};
}

template <class Ready>
void HttpClient::drive(Ready ready) {
    for (;;) {
        if (cancelled_.load(std::memory_order_acquire)) return;
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        if (ready() || done_) return;
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

Status HttpClient::send(const std::string& url, const std::vector<std::string>& headers) {
    if (headers_) curl_slist_free_all(headers_);
    headers_ = nullptr;
    for (const auto& h : headers) headers_ = curl_slist_append(headers_, h.c_str());
    deadline_ = std::chrono::steady_clock::now() + options_.wholeLimit;

    std::string target = url;
    for (size_t chain = 1;; ++chain) {
        if (auto s = start(target); !s) return s;
        drive([this] { return headersDone_; });
        if (auto c = cancelled()) return *c;
        if (!headersDone_) return done_ ? transferError() : Error("no response");
        if (isRedirect(status_) && header("location")) {
            // libcurl resolves the location against the request; one it cannot resolve is refused.
            char* next = nullptr;
            if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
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

HttpClient::Read HttpClient::read(char* dst, size_t max) {
    Read r;
    if (heldPos_ < held_.size()) {
        r.n = std::min(max, held_.size() - heldPos_);
        std::memcpy(dst, held_.data() + heldPos_, r.n);
        heldPos_ += r.n;
        return r;
    }
    if (!done_) {
        dst_ = dst;
        room_ = max;
        got_ = 0;
        if (paused_) {
            paused_ = false;
            // Hands back what was refused while paused, possibly straight into onBody.
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        drive([this] { return got_ > 0; });
        r.n = got_;
        dst_ = nullptr;
        room_ = 0;
    }
    if (auto c = cancelled()) {
        r.err = std::move(c);
    } else if (done_ && heldPos_ >= held_.size()) {
        if (result_ == CURLE_OK)
            r.eof = true;
        else
            r.err = transferError();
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
        curl_easy_getinfo(c->easy_, CURLINFO_RESPONSE_CODE, &code);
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
