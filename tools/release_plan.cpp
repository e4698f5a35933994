#include "release_plan.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "acquisition/origin.hpp"
#include "base/hexdigest.hpp"
#include "base/sha256.hpp"
#include "filetree/fsops.hpp"
#include "filetree/hashing.hpp"
#include "filetree/paths.hpp"
#include "platform/file_time.hpp"
#include "product/layout.hpp"

namespace zort::release {

namespace {

constexpr std::string_view placeholder = "{sha256}";

// The search resumes behind the inserted digest, so inserted text is never scanned again. With an
// empty digest "{sha{sha256}256}" becomes "{sha256}" and stays so, which lets checkTexts still see
// its braces.
std::string substitute(std::string text, const std::string& digest) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + digest.size()))
        text.replace(at, placeholder.size(), digest);
    return text;
}

std::string label(size_t index, const ComponentRequest& c) {
    // Indexes count from 0 in the code and from 1 in messages: index 2 is reported as "component
    // 3".
    return "component " + std::to_string(index + 1) + " (" + c.kind + " \"" + c.name + "\"): ";
}

struct Measured {
    std::string digest;
    int64_t size = 0;
};

// Digest and length of one input, taken from the same open file and refused unless its length
// and modification time are the same before and after the read: a file being written meanwhile
// would give a size and a digest that no single state of it ever had.
Result<Measured> measure(const std::string& path, std::vector<InputFile>& inputs) {
    // The real path, so that a link given on the command line is judged as what it points to.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    // realpath allocates the result with malloc, hence the free deleter. Messages keep the path as
    // the user typed it, not the resolved one.
    if (!real) return Error::system("open", path, errno);
    struct stat before;
    if (::lstat(real.get(), &before) != 0) return Error::system("lstat", path, errno);
    // Checked before any open: opening a FIFO for reading would wait for a writer forever.
    if (!S_ISREG(before.st_mode)) return Error(path + " is not a regular file");
    // Pairs the typed path with the identity of the file it resolves to, so checkOutput can
    // recognise that file under another name.
    inputs.push_back({path, before.st_dev, before.st_ino});
    auto digest = regularHash(real.get(), before);
    if (!digest) {
        // This depends on the opening words of regularHash's error text; if they change, the error
        // is passed on unaltered instead of naming the path in this form.
        if (digest.error().text().starts_with("source changed")) return Error(path + " changed while it was read");
        return digest.error();
    }
    struct stat after;
    if (::lstat(real.get(), &after) != 0) return Error::system("lstat", path, errno);
    const struct timespec was = platform::modificationTime(before), is = platform::modificationTime(after);
    // Nanoseconds are compared too, so a rewrite of equal length within the same second is still
    // noticed when the finer part of the time differs.
    if (after.st_size != before.st_size || is.tv_sec != was.tv_sec || is.tv_nsec != was.tv_nsec)
        return Error(path + " changed while it was read");
    return Measured{*digest, static_cast<int64_t>(before.st_size)};
}

// zip_discard drops the archive without writing anything back, which suits a handle that is only
// read.
struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Serves two callers: makePlan uses it just to prove that a file is a ZIP archive,
// archivedIdentity to read from it.
Result<std::unique_ptr<zip_t, ArchiveCloser>> openArchive(const std::string& path) {
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> z(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!z) {
        // With no archive handle to ask, the reason comes from the bare code. The message is
        // copied into text before zip_error_fini, since the string belongs to ze.
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        std::string text = path + " is not a ZIP archive the engine can unpack: " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return Error(text);
    }
    return z;
}

// The build identity of the identity file inside an application archive: the SHA-256 of the
// entry's bytes, as the engine computes it from the unpacked file; nothing when the archive
// holds no such entry.
Result<std::optional<std::string>> archivedIdentity(const std::string& archive) {
    auto z = TRY(openArchive(archive));
    zip_int64_t index = zip_name_locate(z.get(), identityFileName, ZIP_FL_ENC_RAW);
    // A missing entry is not an error here: the caller goes on to the next shell archive.
    if (index < 0) return std::optional<std::string>{};
    const auto i = static_cast<zip_uint64_t>(index);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Archives made on Unix or macOS keep the file mode in the upper 16 bits of the attributes.
    // For example 0xA1FF0000 gives 0120777, whose type bits 0120000 mean a symbolic link. The data
    // of such an entry is the link's target, so hashing it would not give the identity.
    if (zip_file_get_external_attributes(z.get(), i, 0, &system, &attributes) == 0 &&
        (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) && ((attributes >> 16) & 0170000) == 0120000)
        return Error(std::string(identityFileName) + " in " + archive + " is a link, not the identity file");
    // Declared after z, so it is destroyed first and the entry is closed while its archive is
    // still open.
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(z.get(), i, 0));
    if (!entry) return Error("read " + std::string(identityFileName) + " in " + archive + ": " + zip_strerror(z.get()));
    Sha256 sha = TRY(Sha256::start());
    unsigned char buf[65536];
    for (;;) {
        // A positive result may be less than the buffer, so only got bytes are hashed; 0 is the
        // end and a negative value an error.
        zip_int64_t got = zip_fread(entry.get(), buf, sizeof buf);
        if (got < 0)
            return Error("read " + std::string(identityFileName) + " in " + archive + ": " +
                         zip_error_strerror(zip_file_get_error(entry.get())));
        if (got == 0) break;
        TRY(sha.update(buf, static_cast<size_t>(got)));
    }
    return std::optional<std::string>(TRY(sha.finish()));
}

// Why the origin policy refuses `url`, in the order the policy tests it.
std::string originReason(const ParsedURL& url, std::string_view kind, const OriginHosts& hosts) {
    // Explains a refusal that safeURL has already made and does not decide one itself; the last
    // return is reached by elimination. A change in the policy's tests must be mirrored here, or
    // the message names the wrong rule.
    if (url.scheme != "https") return "not HTTPS";
    if (url.hasUserInfo) return "user information in the address";
    if (url.port && !url.port->empty() && *url.port != "443") return "a port other than 443";
    if (kind == "model")
        return "host " + url.host + " is neither the registry host " + std::string(hosts.registry) +
               " nor under the storage suffix " + std::string(hosts.storageSuffix);
    if (url.host != hosts.release) return "host " + url.host + " is not the release host " + std::string(hosts.release);
    return "path does not begin with " + std::string(releasePrefix);
}

// The rules a component's own texts must meet, judged before any file is read: a typo is
// refused without hashing gigabytes first. The digest only fills the placeholder.
Status checkTexts(size_t index, const ComponentRequest& c, const OriginHosts& hosts) {
    const std::string where = label(index, c);
    // The kind comes first because the path rules and the origin policy below depend on it.
    if (!isComponentKind(c.kind)) return Error(where + "unknown kind; the engine installs only shell, engine and model");
    if (c.name.empty() || c.file.empty() || c.url.empty()) return Error(where + "--name, --file and --url are required");
    if (c.kind == "model" && c.path.empty()) return Error(where + "--path is required for a model");
    if (c.kind != "model" && !c.path.empty()) return Error(where + "--path is for models only");
    // As long as a SHA-256 in hex, so the address and path are judged at the length they will
    // finally have.
    const std::string anyDigest(64, '0');
    for (const std::string* text : {&c.url, &c.path}) {
        // Removing the known placeholder leaves only braces that nothing will fill: "{SHA256}" is
        // refused for its case, and so is a single stray brace.
        if (substitute(*text, "").find_first_of("{}") != std::string::npos)
            return Error(where + "unsubstituted placeholder in " + *text + "; only " + std::string(placeholder) +
                         " is replaced");
    }
    auto url = parseURL(substitute(c.url, anyDigest));
    if (!url) return Error(where + "the origin policy refuses " + c.url + ": not a URL the engine can read");
    if (!safeURL(*url, c.kind, hosts))
        return Error(where + "the origin policy refuses " + c.url + ": " + originReason(*url, c.kind, hosts));
    if (c.kind == "model") {
        // Nothing can exist below a path under /dev/null, so the rule judges the name by its
        // letters alone, as it would for an empty staging folder.
        auto placed = local("/dev/null/staging", substitute(c.path, anyDigest));
        if (!placed) return Error(where + "path " + c.path + " breaks the packaged-path rule: " + placed.error().text());
    }
    return {};
}

bool overlaps(const std::string& a, const std::string& b) {
    // The added slash keeps the comparison to whole folder names: "m/a" overlaps "m/a/b" but not
    // "m/ab". Both paths must already be cleaned, since "m//a" would not match "m/a".
    return a == b || a.rfind(b + "/", 0) == 0 || b.rfind(a + "/", 0) == 0;
}

Result<std::string> identityDigest(const std::string& path, std::vector<InputFile>& inputs) {
    // A build's identity is the plain SHA-256 of its identity file, the same value
    // archivedIdentity computes from the packed entry, so the two can be compared directly.
    auto m = TRY(measure(path, inputs));
    return m.digest;
}

}  // namespace

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        uint32_t cp;
        // The lead byte gives the number of following bytes and the top bits of the value. 0xC0
        // and 0xC1 could only start overlong forms and bytes above 0xF4 only values past the
        // range, so these fall through to the refusal, as does a stray continuation byte.
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs more + 1 bytes from i; a text cut off in the middle is refused before
        // s[i + k] could read past its end.
        if (s.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (d & 0x3f);
        }
        // Catches what the lead byte cannot show: E0 80 AF decodes to 0x2F, which needs one byte,
        // not three. Two-byte forms need no such test because a lead of 0xC2 already gives at
        // least 0x80.
        if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

Result<Plan> makePlan(const ReleaseRequest& request, std::vector<InputFile>& inputs) {
    if (request.platform != installerPlatform)
        return Error("--platform " + request.platform + ": the engine installs only " + std::string(installerPlatform) +
                     " plans");
    if (request.recommendedFree < 0) return Error("--recommended-free must not be negative");
    if (request.sequence < 0) return Error("--sequence must not be negative");
    // With the dot, a match starts at a label boundary: "xstore.example" ends with "store.example"
    // but not with ".store.example".
    if (!request.storageSuffix.starts_with(".")) return Error("--storage-suffix must begin with \".\"");
    if (request.components.empty()) return Error("the plan has no components");
    const OriginHosts hosts{request.releaseHost, request.registryHost, request.storageSuffix};
    // All components pass this before the first file is measured, so a typo in the last one costs
    // no hashing.
    for (size_t i = 0; i < request.components.size(); ++i) TRY(checkTexts(i, request.components[i], hosts));

    Plan plan;
    plan.Platform = request.platform;
    plan.Sequence = request.sequence;
    plan.RecommendedFreeBytes = request.recommendedFree;
    plan.Build = TRY(identityDigest(request.buildIdentity, inputs));
    if (!request.previousIdentity.empty()) {
        plan.PreviousBuild = TRY(identityDigest(request.previousIdentity, inputs));
        // Compared by digest, so two copies of one identity file are refused as well.
        if (plan.PreviousBuild == plan.Build) return Error("the previous build has the same identity as the new one");
    }

    std::vector<std::string> placed;  // cleaned model paths, "" for archives
    for (size_t i = 0; i < request.components.size(); ++i) {
        const auto& c = request.components[i];
        const std::string where = label(i, c);
        // Not wrapped in TRY, so that the component's label can be put before the error.
        auto m = measure(c.file, inputs);
        if (!m) return Error(where + m.error().text());
        if (m->size <= 0) return Error(where + c.file + " is empty");
        Asset a{c.kind, c.name, substitute(c.url, m->digest), m->digest, substitute(c.path, m->digest), m->size};
        // Equal digests mean equal content, so a copy under another name is refused too. Assets[k]
        // belongs to component k because each round adds exactly one asset or returns.
        for (size_t k = 0; k < i; ++k)
            if (plan.Assets[k].SHA256 == a.SHA256)
                return Error(where + "the same file as component " + std::to_string(k + 1));
        // Archives get an empty entry to keep placed in step with the component indexes; the loop
        // below skips those entries.
        placed.push_back(c.kind == "model" ? cleanPath(a.Path) : "");
        for (size_t k = 0; k < i && c.kind == "model"; ++k)
            if (!placed[k].empty() && overlaps(placed[k], placed[i]))
                return Error(where + "path " + a.Path + " collides with the path of component " + std::to_string(k + 1));
        if (c.kind != "model") {
            // Opened only to find a broken archive now; the handle is closed again at the end of
            // the block.
            auto archive = openArchive(c.file);
            if (!archive) return Error(where + archive.error().text());
        }
        plan.Assets.push_back(std::move(a));
    }

    // The engine recognises an installed build by the identity file the application archive
    // unpacks; a plan naming any other build can never be found installed.
    for (size_t i = 0; i < request.components.size(); ++i) {
        if (request.components[i].kind != "shell") continue;
        auto found = archivedIdentity(request.components[i].file);
        if (!found) return Error(label(i, request.components[i]) + found.error().text());
        // Only the first shell archive that holds the identity file decides. One without it is
        // passed over, while a different identity ends the search with an error.
        if (!*found) continue;
        if (**found != plan.Build)
            return Error("--build-identity " + request.buildIdentity + " does not match " + identityFileName + " in " +
                         request.components[i].file);
        return plan;
    }
    // Also reached when the request has no shell component, so a plan needs at least one.
    return Error(std::string("no shell archive holds ") + identityFileName);
}

std::string planJson(const Plan& plan) {
    // The ordered variant keeps fields as they are inserted; the plain json type would sort them
    // by name and put "Assets" first.
    nlohmann::ordered_json j;
    j["Platform"] = plan.Platform;
    j["Build"] = plan.Build;
    j["PreviousBuild"] = plan.PreviousBuild;
    j["Sequence"] = plan.Sequence;
    j["RecommendedFreeBytes"] = plan.RecommendedFreeBytes;
    j["DesktopFolderVersion"] = 1;
    // Set explicitly so that an empty list is written as [] and not as null.
    j["Assets"] = nlohmann::ordered_json::array();
    for (const auto& a : plan.Assets) {
        nlohmann::ordered_json e;
        e["Kind"] = a.Kind;
        e["Name"] = a.Name;
        e["URL"] = a.URL;
        e["SHA256"] = a.SHA256;
        e["Path"] = a.Path;
        e["Size"] = a.Size;
        j["Assets"].push_back(std::move(e));
    }
    // dump throws on text that is not valid UTF-8, which is why the command line checks such
    // options beforehand.
    return j.dump(2) + "\n";
}

}  // namespace zort::release
