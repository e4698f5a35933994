#include "transaction/prune.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "base/hexdigest.hpp"
#include "filetree/fsops.hpp"
#include "filetree/identity.hpp"
#include "filetree/space.hpp"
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
    int64_t bytes = 0;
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

// The product folder holds this plan's build or its previous build: the documents of every
// older build were carried forward into it, each copy proven, so older backups are spare.
bool documentsCarriedForward(const std::string& product, const Plan& plan) {
    return knownInstall(product, plan) || (isHexDigest(plan.PreviousBuild) && knownInstall(product, previousBuildPlan(plan)));
}

struct Survey {
    std::vector<Item> spare;
    std::vector<Item> kept;
    bool backupsAmongSpare = false;
};

Status surveyCache(const std::string& cache, const Plan& plan, Survey& s) {
    std::set<std::string> planned;
    for (const auto& a : plan.Assets) planned.insert(a.SHA256);
    for (const std::string& name : TRY(namesOf(cache))) {
        const std::string path = join(cache, name);
        // Only the names the download makes; anything else was not put there by the installer.
        if (isHexDigest(name) && !planned.count(name) && isFile(path))
            s.spare.push_back({"Компонент другой версии в кэше", path, "", 0});
        else if (name.size() == 64 + 5 && name.ends_with(".part") && isHexDigest(name.substr(0, 64)) &&
                 !planned.count(name.substr(0, 64)) && isFile(path))
            s.spare.push_back({"Недокачанный компонент другой версии", path, "", 0});
    }
    return {};
}

Status surveyVersions(const std::string& versions, const Plan& plan, bool carried, Survey& s) {
    const std::string backupPrefix = "desktop-backup-";
    for (const std::string& name : TRY(namesOf(versions))) {
        const std::string path = join(versions, name);
        if (!isFolder(path)) continue;
        if (startsWith(name, ".stage-")) {
            s.spare.push_back({"Остаток прерванной установки", path, "", 0});
        } else if (startsWith(name, "rejected-")) {
            s.kept.push_back({"Версия, отложенная при откате", path,
                              "в ней могут быть ваши правки, сделанные после обновления", 0});
        } else if (startsWith(name, backupPrefix) && isHexDigest(name.substr(backupPrefix.size()))) {
            const std::string build = name.substr(backupPrefix.size());
            if (build == plan.PreviousBuild)
                s.kept.push_back({"Предыдущая версия", path, "нужна для отката", 0});
            else if (build == plan.Build)
                s.kept.push_back({"Копия этой версии", path, "её может вернуть откат более новой версии", 0});
            else if (carried) {
                s.spare.push_back({"Старая копия Зорта", path, "", 0});
                s.backupsAmongSpare = true;
            } else {
                s.kept.push_back({"Старая копия Зорта", path,
                                  "в папке Зорт на рабочем столе не та версия, которую ставит этот установщик, и "
                                  "перенос документов из этой копии не подтверждён",
                                  0});
            }
        } else if (isHexDigest(name)) {
            s.kept.push_back({"Версия прежнего установщика", path, "", 0});
        }
    }
    return {};
}

// What each kept item alone holds: the space it would give back if the user removed it.
Status sizeKept(std::vector<Item>& kept) {
    for (Item& item : kept) {
        SpaceCount count;
        TRY(count.add(item.path));
        item.bytes = count.total();
    }
    return {};
}

void listItem(journey& j, const Item& item) {
    j.line("  %s · %s", item.label, volume(item.bytes));
    j.line("    %s", item.path);
    if (!item.reason.empty()) j.line("    Не удаляется: %s.", item.reason);
}

}  // namespace

Result<std::optional<int64_t>> pruneWithUI(const std::string& profile, journey& j, const Plan& plan,
                                           const std::function<bool()>& confirm) {
    if (plan.Platform != "darwin" || !isHexDigest(plan.Build)) return Error("installer platform or build mismatch");
    const std::string cache = cacheFolder(profile);
    const std::string versions = versionsFolder(profile);
    if (!TRY(profileFolderPresent(profile))) {
        j.line("Удалять нечего: установщик ещё ничего не сохранял.");
        return std::optional<int64_t>{};
    }
    TRY(profileFolderPresent(cache));
    TRY(profileFolderPresent(versions));

    // The session lock keeps every installer of this profile out, so a staging folder found
    // now belongs to no running installation, and nothing listed changes before the deletion.
    LockHold session = TRY(lockInstaller(profile));
    const std::string product = destinationFor(TRY(desktopPath()));
    const bool carried = documentsCarriedForward(product, plan);

    Survey s;
    TRY(surveyCache(cache, plan, s));
    TRY(surveyVersions(versions, plan, carried, s));
    if (isFolder(product)) s.kept.insert(s.kept.begin(), Item{"Установленный Зорт", product, "", 0});

    SpaceCount spare;
    for (const Item& item : s.spare) TRY(spare.add(item.path));
    for (size_t k = 0; k < s.spare.size(); ++k) s.spare[k].bytes = spare.item(k);
    TRY(sizeKept(s.kept));

    if (!s.spare.empty()) {
        j.line("Можно удалить — освободится %s:", volume(spare.total()));
        for (const Item& item : s.spare) {
            listItem(j, item);
            // A model still linked from a folder that stays: deleting this name gives nothing back.
            if (item.bytes == 0 && linkedElsewhere(item.path))
                j.line("    Место не освободится: этот файл есть и в папках, которые остаются.");
        }
    }
    if (!s.kept.empty()) {
        j.line("Остаётся на диске (удалить можно только вручную):");
        for (const Item& item : s.kept) listItem(j, item);
    }
    if (s.spare.empty()) {
        j.line("Удалять нечего.");
        return std::optional<int64_t>{};
    }
    if (!confirm()) return std::optional<int64_t>{};

    // The user may have taken a while to answer: a product folder changed meanwhile no longer
    // proves that the older backups' documents live on in it.
    if (s.backupsAmongSpare && !documentsCarriedForward(product, plan))
        return Error("installation changed before cleanup; nothing deleted");
    int64_t freed = 0;
    for (const Item& item : s.spare) freed += TRY(removeTree(item.path));
    // Only once the removals are on the disk is the space really given back: a power cut
    // before this would bring every deleted item back after the user was told it was freed.
    TRY(platform::flushVolume(profile));
    return std::optional<int64_t>{freed};
}

void removeAbandonedStaging(const std::string& versions) {
    auto names = namesOf(versions);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::string path = join(versions, name);
        if (startsWith(name, ".stage-") && isFolder(path)) (void)removeTree(path);
    }
}

}  // namespace zort
