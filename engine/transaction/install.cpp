#include "transaction/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/hexdigest.hpp"
#include "base/settings.hpp"
#include "filetree/extract.hpp"
#include "filetree/migrate.hpp"
#include "filetree/paths.hpp"
#include "platform/directory.hpp"
#include "platform/durability.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "product/layout.hpp"
#include "transaction/locks.hpp"
#include "transaction/placement.hpp"
#include "transaction/prune.hpp"
#include "transaction/room.hpp"
#include "transaction/target.hpp"

namespace zort {

namespace {

using platform::join;

// The staging tree of this run: removed with all its contents on every way out; after the
// commit renamed it into place, nothing is left under its name and the removal does nothing.
class StagingFolder {
public:
    static Result<StagingFolder> create(const std::string& versions) {
        std::string tmpl = join(versions, ".stage-XXXXXX");
        if (!::mkdtemp(tmpl.data())) return Error::fromErrno("mkdtemp", tmpl);
        return StagingFolder(tmpl);
    }
    StagingFolder(StagingFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    StagingFolder(const StagingFolder&) = delete;
    ~StagingFolder() {
        // remove_all never follows links: model files here are only extra links to the cache.
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::string& path() const { return path_; }

private:
    explicit StagingFolder(std::string p) : path_(std::move(p)) {}
    std::string path_;
};

Status profileFolder(const std::string& path) {
    struct stat st;
    // Any link here is refused, a dangling one too, which creating the folder would only
    // report as existing.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Error::fromErrno("lstat", path);
        TRY(platform::makeFolders(path, 0700));
        if (::lstat(path.c_str(), &st) != 0) return Error::fromErrno("lstat", path);
    }
    if (!S_ISDIR(st.st_mode)) return Error("unsafe installation directory");
    return {};
}

Status linkModel(const std::string& cached, const std::string& staging, const Asset& a) {
    std::string dest = TRY(local(staging, a.Path));
    TRY(platform::makeFolders(platform::parentFolder(dest), 0755));
    int r;
    do {
        r = ::link(cached.c_str(), dest.c_str());
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        int e = errno;
        Error cause = Error::system("link", cached, dest, e);
        return Error::wrap("cache and installation require a local volume with hard links: %w", cause);
    }
    return {};
}

Status checkSignature(std::string_view codesignTool, const std::string& app) {
    auto status = platform::runAndWait({std::string(codesignTool), "--verify", "--deep", "--strict", app},
                                       platform::ChildStreams::Null);
    if (!status || *status != 0) return Error("macOS code signature verification failed");
    return {};
}

// Whether `versions` holds a folder named by a bare build identity: an earlier layout this
// installer cannot upgrade from.
Result<bool> holdsEarlierLayout(const std::string& versions) {
    platform::Directory listing = TRY(platform::Directory::open(versions));
    const std::vector<std::string> names = TRY(listing.names());
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return isHexDigest(name); });
}

// What the preparation settled. The session lock it holds keeps other installers of the
// profile out until the installation ends.
struct Prepared {
    std::string cache;
    std::string versions;
    std::string product;
    std::string backup;
    DesktopStart start = DesktopStart::Fresh;
    LockHold session;
};

// What a prune by this installer would free now, when it can tell; for the advice of a refusal.
std::optional<int64_t> reclaimable(const std::string& profile, const Plan& plan) {
    auto spare = reclaimableSpace(profile, plan);
    if (!spare) return std::nullopt;
    return spare->bytes;
}

// Room for what the run writes before its switch: the components still to download and, on a
// volume that cannot clone, the copies of the documents the migration makes.
Status checkRoomForRun(const std::string& profile, const Prepared& p, journey& j, const Plan& plan) {
    RoomNeeded need;
    need.download = bytesToDownload(p.cache, plan);
    if (p.start == DesktopStart::Upgrade && !volumeClones(p.versions)) need.documents = TRY(documentBytes(p.product));
    auto free = freeSpace(platform::parentFolder(p.product));
    if (!free || need.download + need.documents <= *free) return {};
    return checkRoom(need, free, reclaimable(profile, plan), j);
}

// Preparation: nothing is downloaded and nothing of the installed product changes.
Result<Prepared> prepare(const std::string& profile, journey& j, const Plan& plan) {
    if (plan.Platform != installerPlatform || !isHexDigest(plan.Build)) return Error("installer platform or build mismatch");
    Prepared p;
    p.cache = cacheFolder(profile);
    p.versions = versionsFolder(profile);
    for (const auto& folder : {profile, p.cache, p.versions}) TRY(profileFolder(folder));

    p.session = TRY(lockInstaller(profile));
    // Staging folders of killed runs hold copies of the user's documents and would stay forever.
    removeAbandonedStaging(p.versions);
    p.product = TRY(installationTarget());
    const std::string desktop = platform::parentFolder(p.product);
    if (!sameVolume(p.cache, desktop))
        return Error("installation folder and installer cache are on different volumes; nothing downloaded");
    if (plan.RecommendedFreeBytes > 0) {
        auto free = freeSpace(desktop);
        if (free && *free < plan.RecommendedFreeBytes) {
            j.line("Для установки нужно не меньше %s свободного места. Сейчас свободно: %s.",
                   volume(plan.RecommendedFreeBytes), volume(*free));
            auto spare = reclaimable(profile, plan);
            if (spare && *spare > 0 && *free + *spare >= plan.RecommendedFreeBytes)
                j.line("Zort-Setup --prune освободит %s — этого хватит.", volume(*spare));
            return Error::system(ENOSPC);
        }
    }
    p.backup = backupFolder(profile, plan.PreviousBuild);
    p.start = TRY(prepareDesktop(p.product, p.backup, plan));
    TRY(checkRoomForRun(profile, p, j, plan));
    return p;
}

// Every component into the cache, verified; returns the cached files in the plan's order.
Result<std::vector<std::string>> fetchComponents(const std::string& cache, journey& j, const Plan& plan,
                                                 const OriginHosts& hosts, const FetchOptions& fetchOptions) {
    const size_t n = plan.Assets.size();
    j.step(2, "Получение компонентов");
    std::vector<std::string> cached;
    for (size_t k = 0; k < n; ++k) {
        const Asset& a = plan.Assets[k];
        j.component(static_cast<int64_t>(k + 1), static_cast<int64_t>(n), componentLabel(a), volume(a.Size));
        cached.push_back(TRY(fetchWithUI(cache, j, a, hosts, fetchOptions)));
    }
    j.step(3, "Установка на компьютер");
    return cached;
}

// The new product folder built under `versions` from the cached components, its app's signature
// checked with `codesignTool`.
Result<StagingFolder> stageComponents(const std::string& versions, const std::vector<std::string>& cached, journey& j,
                                      const Plan& plan, std::string_view codesignTool) {
    StagingFolder staging = TRY(StagingFolder::create(versions));
    for (size_t k = 0; k < plan.Assets.size(); ++k) {
        const Asset& a = plan.Assets[k];
        j.lineText(componentLabel(a));
        if (a.Kind == "model")
            TRY(linkModel(cached[k], staging.path(), a));
        else if (a.Kind == "shell" || a.Kind == "engine")
            TRY(unpack(cached[k], staging.path(), j));
        else
            return Error("unknown component");
    }
    j.line("Проверка подписи приложения macOS…");
    TRY(checkSignature(codesignTool, join(staging.path(), productEntryName)));
    return staging;
}

// What the migration copied, and the product lock that keeps the product closed until the switch.
struct Migrated {
    LockHold productLock;
    std::string from;
    DocumentStamps copied;
};

// Migration from the previous build, with the product closed; nothing to do without one.
Result<Migrated> migrateDocuments(const Prepared& p, const std::string& staging, journey& j, const Plan& plan) {
    Migrated m;
    if (plan.PreviousBuild.empty()) return m;
    if (!isHexDigest(plan.PreviousBuild) || plan.PreviousBuild == plan.Build) return Error("invalid previous build");
    m.productLock = TRY(lockZort());
    const std::string previous = p.start == DesktopStart::Upgrade ? p.product : join(p.versions, plan.PreviousBuild);
    struct stat st;
    if (::lstat(previous.c_str(), &st) != 0) {
        if (errno != ENOENT) return Error::fromErrno("lstat", previous);
        if (TRY(holdsEarlierLayout(p.versions))) return Error("unsupported upgrade path; prior files unchanged");
        return m;
    }
    j.line("Перенос и проверка ваших рабочих пространств и библиотеки…");
    TRY(migrateDesktopDocuments(previous, staging, plan.PreviousBuild, {}, &m.copied, &j));
    m.from = previous;
    return m;
}

// The staged folder becomes the product folder.
Status switchDesktop(const Prepared& p, const std::string& staging, const Migrated& m, const Plan& plan) {
    // Everything staged reaches stable storage before the first rename, so that a power cut
    // after the switch can never leave a product folder with truncated documents or identity.
    TRY(platform::flushVolume(staging));
    // The product lock keeps the product out, not other editors: a document saved since the
    // checking pass (the flush above can take seconds) would be left behind by the switch.
    if (!m.from.empty()) TRY(documentsAsCopied(m.from, m.copied));
    return finishDesktop(staging, p.product, p.backup, p.start, plan);
}

}  // namespace

Result<std::string> installWithUI(const std::string& profile, journey& j, const Plan& plan, const Settings& settings,
                                  const FetchOptions& fetchOptions) {
    const Prepared prepared = TRY(prepare(profile, j, plan));
    const std::vector<std::string> cached =
        TRY(fetchComponents(prepared.cache, j, plan, originHosts(settings), fetchOptions));
    const StagingFolder staging = TRY(stageComponents(prepared.versions, cached, j, plan, settings.codesignTool));
    const Migrated migrated = TRY(migrateDocuments(prepared, staging.path(), j, plan));
    TRY(switchDesktop(prepared, staging.path(), migrated, plan));
    return prepared.product;
}

}  // namespace zort
