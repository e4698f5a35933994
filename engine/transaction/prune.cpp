#include "transaction/prune.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "base/hexdigest.hpp"
#include "filetree/fsops.hpp"
#include "filetree/identity.hpp"
#include "platform/directory.hpp"
#include "platform/durability.hpp"
#include "platform/folders.hpp"
#include "product/layout.hpp"
#include "transaction/locks.hpp"
#include "transaction/placement.hpp"

namespace zort {

namespace {

using platform::join;

struct Item {
    std::string label;
    std::string path;
    std::string reason;  // why a kept item stays, when it is not plain from its label
    Freed size;
};

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The names in a folder of the profile in byte order; none when the folder does not exist.
Result<std::vector<std::string>> namesOf(const std::string& folder) {
    auto listing = platform::Directory::open(folder);
    if (!listing) {
        if (listing.error().is(ENOENT)) return std::vector<std::string>{};
        return std::move(listing).error();
    }
    std::vector<std::string> names = TRY(listing->names());
    std::sort(names.begin(), names.end());
    return names;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file with more than one link: the cache files come first in the listing, so when such a
// file frees nothing, a link to it lies in a folder that stays.
bool linkedElsewhere(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

// An existing profile folder must be a real folder; a missing one simply holds nothing.
Result<bool> profileFolderPresent(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return Error::system("lstat", path, errno);
    }
    if (!S_ISDIR(st.st_mode)) return Error("unsafe installation directory");
    return true;
}

// Up to `limit` bytes from the start of the regular file `path`, never through a link; "" when
// it cannot be read. Only for naming things in the listing.
std::string headOf(const std::string& path, size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::string text(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        ssize_t n = ::read(fd.get(), text.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

// A build as a person knows it: its edition when the identity file of `folder` tells it,
// otherwise the first 12 digits of its identity.
std::string buildName(const std::string& folder, const std::string& build) {
    const auto identity = nlohmann::json::parse(headOf(join(folder, identityFileName), 65536), nullptr, false);
    if (identity.is_object()) {
        const auto edition = identity.find("edition");
        if (edition != identity.end() && edition->is_number_integer())
            return format("редакция %d", edition->get<int64_t>());
    }
    return "сборка " + build.substr(0, 12);
}

// What a cached file is, told by its first bytes or its links: the installer names its cache
// files by digest only, and only models are linked into installations.
std::string componentKind(const std::string& path) {
    const std::string head = headOf(path, 4);
    if (head == std::string("PK\x03\x04", 4)) return "Архив приложения или движка";
    if (head == "GGUF" || linkedElsewhere(path)) return "Модель";
    return "Компонент";
}

// The local date and time a rollback set a folder aside, from the seconds in its name.
std::string setAsideWhen(const std::string& name) {
    const size_t dash = name.find_last_of('-');
    const std::string digits = dash == std::string::npos ? "" : name.substr(dash + 1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return "";
    const std::time_t seconds = static_cast<std::time_t>(std::stoll(digits));
    struct tm local {};
    char text[64];
    if (!::localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local) == 0) return "";
    return text;
}

// Who may remove what other builds left: only the installer whose own build the product folder
// holds. Its rollback needs only its previous build's backup, and its re-upgrade only its own
// components; any other installer cannot tell what the installed build's rollback and
// re-upgrade need, so it removes nothing of other builds.
struct Gate {
    bool owner = false;
    std::string notOwner;    // why other builds' backups and components stay, when not the owner
    std::string setAsideBy;  // when the owner: a rollback set aside this other build, "" when none
};

Result<Gate> gateFor(const std::string& product, const std::string& versions, const Plan& plan) {
    Gate g;
    struct stat st;
    if (::lstat(product.c_str(), &st) != 0) {
        if (errno != ENOENT) return Error::system("lstat", product, errno);
        g.notOwner = "папки Зорт на рабочем столе нет, и это может понадобиться, чтобы вернуть или установить её";
        return g;
    }
    g.owner = knownInstall(product, plan);
    if (!g.owner) {
        auto identity = readIdentity(product);
        if (identity && identity->digest && isFolder(join(product, productEntryName)))
            g.notOwner = format("удалить может только установщик той версии, что сейчас в папке Зорт на рабочем столе "
                                "(%s)",
                                buildName(product, *identity->digest));
        else
            g.notOwner = "в папке Зорт на рабочем столе нет версии Зорта, которую знает этот установщик";
        return g;
    }
    // A build a rollback set aside can be installed again over this one by its own installer,
    // from the cache, unless it is the build this one replaced.
    for (const std::string& name : TRY(namesOf(versions))) {
        if (!startsWith(name, "rejected-") || name.size() < 9 + 64) continue;
        const std::string build = name.substr(9, 64);
        if (isHexDigest(build) && build != plan.Build && build != plan.PreviousBuild && isFolder(join(versions, name)))
            g.setAsideBy = buildName(join(versions, name), build);
    }
    return g;
}

struct Survey {
    std::vector<Item> spare;
    std::vector<Item> kept;
    bool othersAmongSpare = false;  // backups or components of other builds: the owner's to remove
};

Status surveyCache(const std::string& cache, const Plan& plan, const Gate& gate, Survey& s) {
    std::set<std::string> planned;
    for (const auto& a : plan.Assets) planned.insert(a.SHA256);
    std::string keep = gate.notOwner;
    if (gate.owner && !gate.setAsideBy.empty())
        keep = format("может понадобиться, чтобы снова обновиться до версии, отложенной при откате (%s); когда "
                      "отложенная папка будет удалена, этот компонент можно будет удалить",
                      gate.setAsideBy);
    for (const std::string& name : TRY(namesOf(cache))) {
        const std::string path = join(cache, name);
        const bool whole = isHexDigest(name);
        const bool partial = name.size() == 64 + 5 && name.ends_with(".part") && isHexDigest(name.substr(0, 64));
        // Only the names the download makes; anything else was not put there by the installer.
        if (!(whole || partial) || planned.count(name.substr(0, 64)) || !isFile(path)) continue;
        Item item{format("%s другой версии в кэше, %s…",
                         partial ? std::string("Недокачанный компонент") : componentKind(path), name.substr(0, 12)),
                  path, keep, {}};
        if (keep.empty()) {
            s.spare.push_back(item);
            s.othersAmongSpare = true;
        } else {
            s.kept.push_back(item);
        }
    }
    return {};
}

Status surveyVersions(const std::string& versions, const Plan& plan, const Gate& gate, Survey& s) {
    const std::string backupPrefix = "desktop-backup-";
    for (const std::string& name : TRY(namesOf(versions))) {
        const std::string path = join(versions, name);
        if (!isFolder(path)) continue;
        if (startsWith(name, ".stage-")) {
            // Only a killed run leaves one, and the session lock proves no run uses it now.
            s.spare.push_back({"Остаток прерванной установки", path, "", {}});
        } else if (startsWith(name, "rejected-")) {
            const std::string when = setAsideWhen(name);
            s.kept.push_back({when.empty() ? std::string("Версия, отложенная при откате")
                                           : "Версия, отложенная при откате " + when,
                              path, "в ней могут быть ваши правки, сделанные после обновления", {}});
        } else if (startsWith(name, backupPrefix) && isHexDigest(name.substr(backupPrefix.size()))) {
            const std::string build = name.substr(backupPrefix.size());
            const std::string label = "Старая копия Зорта, " + buildName(path, build);
            if (gate.owner && build == plan.PreviousBuild)
                s.kept.push_back({label, path, "нужна для отката", {}});
            else if (gate.owner && build == plan.Build)
                s.kept.push_back({label, path, "её может вернуть откат более новой версии", {}});
            else if (gate.owner) {
                s.spare.push_back({label, path, "", {}});
                s.othersAmongSpare = true;
            } else {
                s.kept.push_back({label, path, gate.notOwner, {}});
            }
        } else if (isHexDigest(name)) {
            s.kept.push_back({"Версия прежнего установщика", path, "", {}});
        }
    }
    return {};
}

// What each kept item alone holds: the space it would give back if the user removed it.
Status sizeKept(std::vector<Item>& kept) {
    for (Item& item : kept) {
        SpaceCount count;
        TRY(count.add(item.path));
        item.size = count.total();
    }
    return {};
}

void listItem(journey& j, const Item& item) {
    j.line("  %s · %s", item.label, freedText(item.size));
    j.line("    %s", item.path);
    if (!item.reason.empty()) j.line("    Не удаляется: %s.", item.reason);
}

// The whole listing of a prune by this installer, sized; the caller holds the session lock.
struct Listing {
    Survey survey;
    SpaceCount spare;
    std::string product;
};

Result<Listing> listProfile(const std::string& profile, const Plan& plan) {
    Listing l;
    const std::string versions = versionsFolder(profile);
    l.product = destinationFor(TRY(desktopPath()));
    const Gate gate = TRY(gateFor(l.product, versions, plan));
    TRY(surveyCache(cacheFolder(profile), plan, gate, l.survey));
    TRY(surveyVersions(versions, plan, gate, l.survey));
    for (const Item& item : l.survey.spare) TRY(l.spare.add(item.path));
    for (size_t k = 0; k < l.survey.spare.size(); ++k) l.survey.spare[k].size = l.spare.item(k);
    return l;
}

}  // namespace

Result<Freed> reclaimableSpace(const std::string& profile, const Plan& plan) {
    if (plan.Platform != "darwin" || !isHexDigest(plan.Build)) return Error("installer platform or build mismatch");
    Listing l = TRY(listProfile(profile, plan));
    return l.spare.total();
}

std::string freedText(const Freed& f) { return (f.atLeast ? "не менее " : "") + volume(f.bytes); }

Result<std::optional<Freed>> pruneWithUI(const std::string& profile, journey& j, const Plan& plan,
                                         const std::function<bool()>& confirm) {
    if (plan.Platform != "darwin" || !isHexDigest(plan.Build)) return Error("installer platform or build mismatch");
    const std::string cache = cacheFolder(profile);
    const std::string versions = versionsFolder(profile);
    if (!TRY(profileFolderPresent(profile))) {
        j.line("Удалять нечего: установщик ещё ничего не сохранял.");
        return std::optional<Freed>{};
    }
    TRY(profileFolderPresent(cache));
    TRY(profileFolderPresent(versions));

    // The session lock keeps every installer of this profile out, so a staging folder found
    // now belongs to no running installation, and nothing listed changes before the deletion.
    LockHold session = TRY(lockInstaller(profile));
    Listing listing = TRY(listProfile(profile, plan));
    Survey& s = listing.survey;
    const std::string& product = listing.product;
    if (isFolder(product)) {
        auto identity = readIdentity(product);
        const std::string label = identity && identity->digest
                                      ? "Установленный Зорт, " + buildName(product, *identity->digest)
                                      : std::string("Установленный Зорт");
        s.kept.insert(s.kept.begin(), Item{label, product, "", {}});
    }

    TRY(sizeKept(s.kept));

    if (!s.spare.empty()) {
        j.line("Можно удалить — освободится %s:", freedText(listing.spare.total()));
        for (const Item& item : s.spare) {
            listItem(j, item);
            // A model still linked from a folder that stays: deleting this name gives nothing back.
            if (item.size.bytes == 0 && linkedElsewhere(item.path))
                j.line("    Место не освободится: этот файл есть и в папках, которые остаются.");
        }
    }
    if (!s.kept.empty()) {
        j.line("Остаётся на диске (удалить можно только вручную):");
        for (const Item& item : s.kept) listItem(j, item);
    }
    if (s.spare.empty()) {
        j.line("Удалять нечего.");
        return std::optional<Freed>{};
    }
    if (!confirm()) return std::optional<Freed>{};

    // The user may have taken a while to answer: a product folder that no longer holds this
    // installer's build leaves other builds' backups and components to another installer.
    if (s.othersAmongSpare && !knownInstall(product, plan))
        return Error("installation changed before cleanup; nothing deleted");
    Freed freed;
    for (const Item& item : s.spare) {
        if (auto removed = removeTree(item.path, freed); !removed) {
            // What went before the stop is gone for good once it is on the disk.
            (void)platform::flushVolume(profile);
            j.line("\nУдаление не завершено. Что не успело удалиться, осталось на месте.");
            if (freed.bytes > 0) j.line("До остановки освобождено: %s.", freedText(freed));
            return std::move(removed).error();
        }
    }
    // Only once the removals are on the disk is the space really given back: a power cut
    // before this would bring every deleted item back after the user was told it was freed.
    TRY(platform::flushVolume(profile));
    return std::optional<Freed>{freed};
}

void removeAbandonedStaging(const std::string& versions) {
    auto names = namesOf(versions);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::string path = join(versions, name);
        Freed ignored;
        if (startsWith(name, ".stage-") && isFolder(path)) (void)removeTree(path, ignored);
    }
}

}  // namespace zort
