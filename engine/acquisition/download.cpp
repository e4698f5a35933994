#include "acquisition/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "acquisition/http_client.hpp"
#include "acquisition/idle_timer.hpp"
#include "acquisition/origin.hpp"
#include "acquisition/verify.hpp"
#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/hexdigest.hpp"
#include "filetree/fsops.hpp"
#include "platform/directory.hpp"
#include "platform/folders.hpp"

namespace zort {

namespace {

constexpr size_t receiveBuffer = 262144;
constexpr size_t maxRedirects = 5;

// The redirect rule: at most five hops, each to a place the origin policy allows for the kind.
HttpClient::RedirectRule redirectRule(std::string kind, const OriginHosts& hosts) {
    return [kind = std::move(kind), hosts](const std::string& target, size_t chain) -> Status {
        if (chain > maxRedirects) return Error("unapproved download redirect");
        auto url = parseURL(target);
        if (!url || !safeURL(*url, kind, hosts)) return Error("unapproved download redirect");
        return {};
    };
}

Error renameError(const std::string& from, const std::string& to) {
    int e = errno;
    return Error::system("rename", from, to, e);
}

bool isIdentity(const std::string& coding) {
    return coding.empty() || asciiLower(coding) == "identity";
}

// "8 s", "60 min": a limit as the details and the journal name it.
std::string limitText(std::chrono::milliseconds limit, bool russian) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (s < 120) return format(russian ? "%d с" : "%d s", static_cast<int64_t>(s));
    return format(russian ? "%d мин" : "%d min", static_cast<int64_t>(s / 60));
}

// A failure to reach the source or to get its answer: the cause and the proxy choice stay in
// the text (not as an attached cause, so that a cut by the headers limit does not read as the
// user's own cancellation).
Error connectionFailed(const HttpClient& client, const Error& cause, const FetchOptions& options) {
    std::string why = cause.isCancellation()
                          ? format("no response within the headers limit (%s)", limitText(options.headersLimit, false))
                          : cause.text();
    return Error(format("download connection failed: %s; %s", why, client.route()));
}

// The answer to a ranged request that is neither the rest of the component nor the whole of it
// under its exact size: a login or policy page, or an unbounded body. Refused before the
// partial file is opened, so that it stays the true prefix it is.
Error notTheComponent(const HttpClient& client, const Asset& asset) {
    auto declared = client.contentLength();
    return Error(format("unexpected response (200 to a resume request: %s, %s; the component has %d bytes)",
                        client.header("content-type").value_or("no content type"),
                        declared ? format("%d bytes declared", *declared) : std::string("no length declared"),
                        asset.Size));
}

// True when the cache folder holds received bytes: a partial file that is not empty, or a
// verified component. A folder that cannot be read counts as holding nothing.
bool holdsReceivedData(const std::string& cacheDir) {
    auto folder = platform::Directory::open(cacheDir);
    if (!folder) return false;
    auto names = folder->names();
    if (!names) return false;
    for (const auto& name : *names) {
        struct stat st;
        std::string path = platform::join(cacheDir, name);
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return true;
    }
    return false;
}

// A network failure's text says whether the cache keeps what earlier runs received, so that the
// guidance promises it only when it is true.
Error noteCache(const Error& e, const std::string& cacheDir) {
    if (!holdsReceivedData(cacheDir)) return e;
    return Error::wrap("%w; the cache keeps data received earlier", e);
}

// Steps from the request to the fsynced partial file: sends, judges the response, and streams
// the body into the partial file. The timers and the response live exactly as long as this.
Status receive(HttpClient& client, journey& j, const Asset& asset, const std::string& cacheDir,
               const std::string& partial, int64_t have, const FetchOptions& options) {
    std::vector<std::string> headers{"Accept-Encoding: identity"};
    if (have > 0) headers.push_back(format("Range: bytes=%d-", have));
    {
        // A proxy that scans whole files answers only once it has fetched and checked one, which
        // for a large model takes far longer than a dead link may: the wait for the headers has
        // its own limit, and the user is told why it lasts once it outlasts the body's.
        IdleTimer waitingForHeaders(options.headersLimit,
                                    [&client] { client.cancel("no response within the headers limit"); });
        bool told = false;
        auto waiting = [&](std::chrono::steady_clock::duration waited) {
            if (told || waited < options.idleLimit) return;
            told = true;
            j.line("Источник готовит файл (так бывает, когда сеть проверяет загрузку целиком). Жду ответа до %s.",
                   limitText(options.headersLimit, true));
        };
        if (auto sent = client.send(asset.URL, headers, waiting); !sent) {
            if (client.setupFailed()) return sent;
            return noteCache(connectionFailed(client, sent.error(), options), cacheDir);
        }
    }
    IdleTimer timer(options.idleLimit, [&client] { client.cancel("no data within the idle limit"); });

    long status = client.status();
    bool truncate = false;
    if (status == 200) {
        if (have > 0) {
            if (client.contentLength() != asset.Size) return noteCache(notTheComponent(client, asset), cacheDir);
            j.line("Источник не поддержал докачку. Заново получаю только этот компонент.");
        }
        have = 0;
        truncate = true;
    } else if (status == 416 && have > 0) {
        // The source will not continue this prefix (the file behind the address changed, or the
        // prefix is not its own): kept, it would fail every later run the same way.
        if (::unlink(partial.c_str()) != 0) return Error::fromErrno("unlink", partial);
        j.line("Источник не продолжил загрузку с %s. Неполная копия удалена: следующий запуск получит этот компонент "
               "заново.",
               volume(have));
        return Error(format("unexpected response (416 to a resume request from %d bytes; the partial file was removed, "
                            "the next run starts this component afresh)",
                            have));
    } else if (status != 206 ||
               client.header("content-range") != format("bytes %d-%d/%d", have, asset.Size - 1, asset.Size)) {
        return Error(format("unexpected response (%d)", status));
    }
    if (auto declared = client.contentLength(); declared && *declared != asset.Size - have)
        return Error("download length mismatch");
    // A proxy or CDN may compress although asked not to; its bytes are not the component's,
    // and written into the partial file they would poison every later resume.
    if (auto coding = client.header("content-encoding"); coding && !isIdentity(*coding))
        return Error(format("unexpected response (Content-Encoding: %s)", *coding));

    Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND),
                 0600));
    if (!fd.valid()) return Error::fromErrno("open", partial);

    int64_t copied = have;
    TimePoint start = j.now();
    j.progress(lines::downloading, copied, asset.Size, have, start, true);

    // A whole answer of unknown length that its sender ends short of the component is not the
    // component (a login page): its bytes must not stay as a prefix for the next run to resume.
    // A body that only the connection's close ends may have been cut, and stays.
    const bool shortMeansPage = truncate && !client.contentLength() && client.framedBody();
    bool endedShort = false;

    std::vector<char> buffer(receiveBuffer);
    std::optional<Error> readError;
    while (copied < asset.Size && !readError) {
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), asset.Size - copied));
        HttpClient::Read r = client.read(buffer.data(), want);
        if (r.n > 0) {
            timer.rearm();
            if (auto w = writeAll(fd.get(), buffer.data(), r.n, partial); !w) return w;
            copied += static_cast<int64_t>(r.n);
        }
        if (r.err)
            readError = std::move(r.err);
        else if (r.eof && copied < asset.Size) {
            readError = Error("response body ended early");
            endedShort = shortMeansPage;
        }
        j.progress(lines::downloading, copied, asset.Size, have, start, true);
    }

    int syncError = ::fsync(fd.get()) == 0 ? 0 : errno;
    int closeError = fd.close();
    if (syncError) return Error::system("fsync", partial, syncError);
    if (closeError) return Error::system("close", partial, closeError);
    if (endedShort) {
        if (::unlink(partial.c_str()) != 0) return Error::fromErrno("unlink", partial);
        return noteCache(
            Error(format("unexpected response (200: %s, no length declared, ended after %d of the component's %d bytes)",
                         client.header("content-type").value_or("no content type"), copied, asset.Size)),
            cacheDir);
    }
    if (readError) return noteCache(Error::wrap("download interrupted, retry to resume: %w", *readError), cacheDir);
    return {};
}

}  // namespace

Result<std::string> fetchWithUI(const std::string& cacheDir, journey& j, const Asset& asset, const OriginHosts& hosts,
                                const FetchOptions& options) {
    if (!isHexDigest(asset.SHA256) || asset.Size <= 0) return Error("invalid asset");

    std::string cached = platform::join(cacheDir, asset.SHA256);
    if (digest(cached, j, asset)) {
        j.line("Уже на компьютере. Проверка пройдена.");
        return cached;
    }
    struct stat st;
    if (::lstat(cached.c_str(), &st) == 0 || errno != ENOENT)
        return Error("cache file is invalid; prior installation unchanged");

    auto url = parseURL(asset.URL);
    if (!url || !safeURL(*url, asset.Kind, hosts)) return Error("invalid download origin");

    auto client = TRY(HttpClient::create(
        {options.wholeLimit, options.connectTo, receiveBuffer, redirectRule(asset.Kind, hosts), options.extraOptions}));

    std::string partial = cached + ".part";
    int64_t have = 0;
    if (::lstat(partial.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_size > asset.Size) return Error("invalid partial");
        have = st.st_size;
    }

    if (have == asset.Size) {
        if (digest(partial, j, asset)) {
            if (::rename(partial.c_str(), cached.c_str()) != 0) return renameError(partial, cached);
            j.line("Файл проверен.");
            return cached;
        }
        if (::unlink(partial.c_str()) != 0) return Error::fromErrno("unlink", partial);
        j.line("Неполная копия не прошла проверку. Получаю этот компонент заново.");
        have = 0;
    }

    if (have == 0)
        j.line("Подключение к источнику…");
    else
        j.line("Продолжаю с %s. Подключение к источнику…", volume(have));

    TRY(receive(*client, j, asset, cacheDir, partial, have, options));
    client.reset();

    if (!digest(partial, j, asset)) return Error("download digest mismatch: " + partial);
    j.line("Файл проверен.");
    if (::rename(partial.c_str(), cached.c_str()) != 0) return renameError(partial, cached);
    return cached;
}

}  // namespace zort
