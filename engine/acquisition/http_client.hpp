#pragma once
// The HTTPS client of one download, on libcurl. It follows redirects itself so that a rule of
// the caller judges every hop, and hands the body out by pull reads of a size the caller
// chooses, so that nothing past the caller's limit is ever taken from the connection.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "base/error.hpp"

namespace zort {

class HttpClient {
public:
    /// Judges a redirect before it is followed: the absolute target URL and the number of
    /// requests already made in this chain. An error refuses it and ends the request.
    using RedirectRule = std::function<Status(const std::string& target, size_t chain)>;
    /// Told, on the sending thread and about once a second, how long the final response's
    /// headers have been awaited.
    using Waiting = std::function<void(std::chrono::steady_clock::duration)>;

    struct Options {
        std::chrono::milliseconds wholeLimit;  ///< connection, redirects, headers and the whole body
        std::vector<std::string> connectTo;    ///< libcurl CONNECT_TO routes ("HOST:PORT:ADDR:PORT")
        size_t receiveBuffer;                  ///< the size of each receive from the connection
        RedirectRule redirect;
        std::vector<std::pair<CURLoption, long>> extraOptions;  ///< set after the client's own
    };

    /// Fails with "HTTP client unavailable: ..." when libcurl cannot start.
    static Result<std::unique_ptr<HttpClient>> create(Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends a GET with `headers` ("Name: value"), repeated on every redirected request, and
    /// waits for the final response's headers. Each hop goes through the proxy `chooseProxy`
    /// gives for its URL. Fails with libcurl's refusal of an option ("libcurl refused option
    /// N: reason"; `setupFailed` then holds), a refused redirect, a cancellation, or the
    /// transfer's error: its cause ("certificate not trusted", "trust store unreadable",
    /// "proxy asks for a login (407)", "proxy refused the tunnel (N)", "proxy name not found",
    /// "host name not found", "no connection", "TLS handshake failed") and libcurl's own text.
    Status send(const std::string& url, const std::vector<std::string>& headers, const Waiting& waiting = {});

    /// True when the last send failed before anything went out: libcurl refused to set up the
    /// request, which no network can mend.
    bool setupFailed() const { return setupFailed_; }
    /// The proxy choice of the last request made, as `ProxyChoice::said`.
    const std::string& route() const { return route_; }

    /// The final response's status code.
    long status() const { return status_; }
    /// The first value of a response header (name in lower case), trimmed.
    std::optional<std::string> header(std::string_view lowerName) const;
    /// The declared body length; nullopt when none is declared (chunked or no Content-Length).
    std::optional<int64_t> contentLength() const;
    /// True when the protocol marks where the body ends (chunked coding, or HTTP/2 and later),
    /// so that a clean end is the sender's own; false when only the connection's close ends it.
    bool framedBody() const;

    struct Read {
        size_t n = 0;              ///< bytes placed in the caller's buffer
        bool eof = false;          ///< the body ended cleanly
        std::optional<Error> err;  ///< the body broke off, a limit cut it, or it was cancelled
    };
    /// Reads at most `max` (> 0) bytes of the body into `dst`, waiting until at least one byte,
    /// the end of the body or an error.
    Read read(char* dst, size_t max);

    /// From any thread: cancels the request in flight. A pending or later send or read then
    /// fails with a cancellation error whose text is "request cancelled: " and `why`, which
    /// must be a string literal.
    void cancel(const char* why);

private:
    struct MultiFree {
        void operator()(CURLM* m) const { curl_multi_cleanup(m); }
    };
    struct ListFree {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    using List = std::unique_ptr<curl_slist, ListFree>;
    /// One request's easy handle, attached to the multi handle for as long as it lives.
    class Transfer {
    public:
        Transfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        CURL* get() const { return easy_.get(); }
        /// Attaches the handle to the multi handle; libcurl's refusal as an error.
        Status attach();

    private:
        struct EasyFree {
            void operator()(CURL* e) const { curl_easy_cleanup(e); }
        };
        CURLM* multi_;
        std::unique_ptr<CURL, EasyFree> easy_;
        bool attached_ = false;
    };

    explicit HttpClient(Options options);
    static Result<List> listOf(const std::vector<std::string>& items);
    Status start(const std::string& url);
    Status configure(CURL* easy, const std::string& url);
    void endRequest();
    /// Runs the transfer until `ready()` holds, the transfer ends, or the request is cancelled;
    /// `tick` runs between two waits.
    template <class Ready, class Tick>
    Status drive(Ready ready, Tick tick);
    std::optional<Error> cancelled() const;
    Error transferError() const;

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);

    // Declared in the order of release reversed: the request leaves the multi handle before
    // either is freed, and the lists it borrows outlive it.
    Options options_;
    std::unique_ptr<CURLM, MultiFree> multi_;
    List headers_;  // borrowed by every request of the chain
    List routes_;
    std::unique_ptr<Transfer> transfer_;
    std::chrono::steady_clock::time_point deadline_{};
    std::atomic<bool> cancelled_{false};
    std::atomic<const char*> cancelReason_{""};
    char errorText_[CURL_ERROR_SIZE] = {};
    bool setupFailed_ = false;
    std::string route_;

    // The response in progress.
    bool headersDone_ = false;
    long status_ = 0;
    std::vector<std::pair<std::string, std::string>> fields_;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;

    // Body reads: the caller's buffer while a read is under way, and what a receive brought
    // beyond the caller's room.
    char* dst_ = nullptr;
    size_t room_ = 0;
    size_t got_ = 0;
    bool paused_ = false;
    std::string held_;
    size_t heldPos_ = 0;
};

}  // namespace zort
