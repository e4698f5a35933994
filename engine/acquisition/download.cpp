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

// Steps from the request to the fsynced partial file: sends, judges the response, and streams
// the body into the partial file. The idle timer and the response live exactly as long as this.
Status receive(HttpClient& client, journey& j, const Asset& asset, const std::string& partial, int64_t have,
               const FetchOptions& options) {
    IdleTimer timer(options.idleLimit, [&client] { client.cancel("no data within the idle limit"); });

    std::vector<std::string> headers{"Accept-Encoding: identity"};
    if (have > 0) headers.push_back(format("Range: bytes=%d-", have));
    if (!client.send(asset.URL, headers)) return Error("download connection failed");

    long status = client.status();
    bool truncate = false;
    if (status == 200) {
        if (have > 0) j.line("Источник не поддержал докачку. Заново получаю только этот компонент.");
        have = 0;
        truncate = true;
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
    j.progress("Загрузка", copied, asset.Size, have, start, true);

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
        else if (r.eof && copied < asset.Size)
            readError = Error("response body ended early");
        j.progress("Загрузка", copied, asset.Size, have, start, true);
    }

    int syncError = ::fsync(fd.get()) == 0 ? 0 : errno;
    int closeError = fd.close();
    if (syncError) return Error::system("fsync", partial, syncError);
    if (closeError) return Error::system("close", partial, closeError);
    if (readError) return Error::wrap("download interrupted, retry to resume: %w", *readError);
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

    auto client = TRY(HttpClient::create({options.wholeLimit, options.connectTo, receiveBuffer, redirectRule(asset.Kind, hosts)}));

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

    TRY(receive(*client, j, asset, partial, have, options));
    client.reset();

    if (!digest(partial, j, asset)) return Error("download digest mismatch: " + partial);
    j.line("Файл проверен.");
    if (::rename(partial.c_str(), cached.c_str()) != 0) return renameError(partial, cached);
    return cached;
}

}  // namespace zort
