/*
 * Drives whole engine runs from the outside and checks what they leave on disk. ReleaseServer
 * serves the release folder behind a proxy, Home supplies the paths and the environment, and
 * Home::run or Home::start launches an engine variant with both. The checks afterwards rest on
 * walk(), which records a folder tree by relative path: snapshot() keeps all it recorded,
 * contents() reduces that to kind and content, and the document and build checks compare the
 * results. Plans are decoded on first use and then shared by the whole process.
 */
#include "e2e/harness.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/fstools.hpp"
#include "support/installs.hpp"

namespace zort::e2e {

using namespace zort::test;

namespace {

Plan loadPlan(const std::string& name) {
    auto plan = decodePlan(readFile(releaseDir() + "/" + name));
    // A plan that cannot be decoded throws here with its file name, so the test that asked for it
    // fails at once instead of comparing against an empty plan.
    if (!plan) throw std::runtime_error("cannot decode " + name + ": " + plan.error().text());
    return *plan;
}

// A path without a slash comes back unchanged, because substr(0, npos) is the whole string. A loop
// that climbs with this must therefore test for a slash before each step.
std::string parentOf(const std::string& p) { return p.substr(0, p.find_last_of('/')); }

// The folders whose contents are the user's, relative to an installation.
const std::vector<std::string> documentRoots = {"Workspaces", "System/Inbox", "System/Library/Files",
                                                 "System/Library/Web", "System/mirno/data/notes"};

// The slash added to the root makes the match stop at a folder boundary: "Workspaces/a" is under
// "Workspaces", "Workspaces2/a" is not. The root folder itself counts as well.
bool underDocuments(const std::string& key) {
    for (const auto& root : documentRoots)
        if (key == root || key.rfind(root + "/", 0) == 0) return true;
    return false;
}

// A folder on the way to a document folder ("System/mirno" for "System/mirno/data/notes").
bool leadsToDocuments(const std::string& key) {
    // The reverse prefix test: the key must be a proper ancestor of a root. "System" and
    // "System/Library" qualify, while "System/Inbox" does not, being a root itself.
    for (const auto& root : documentRoots)
        if (root.rfind(key + "/", 0) == 0) return true;
    return false;
}

// The files and folders under the document folders of an installation, by relative path.
std::set<std::string> documentEntries(const std::string& installation) {
    std::set<std::string> keys;
    for (const auto& [key, value] : contents(installation))
        if (underDocuments(key)) keys.insert(key);
    return keys;
}

// Builds the complete set of entries the sample documents imply, so that comparing it for equality
// with documentEntries() catches surplus files as well as missing ones.
std::set<std::string> expectedDocumentEntries() {
    std::set<std::string> keys;
    auto addWithParents = [&](std::string p) {
        for (;;) {
            // Climbing ends at the document root: "System/Inbox/2024/letter.eml" adds itself,
            // "System/Inbox/2024" and "System/Inbox", then stops at "System", which
            // documentEntries() would not report either.
            if (!underDocuments(p)) break;
            keys.insert(p);
            auto slash = p.find_last_of('/');
            // Needed for "Workspaces", a root with no slash: substr(0, npos) would give the same
            // string again and the loop would not end.
            if (slash == std::string::npos) break;
            p = p.substr(0, slash);
        }
    };
    for (const auto& d : sampleDocuments()) addWithParents(d.path);
    for (const auto& f : emptyDocumentFolders()) addWithParents(f);
    return keys;
}

// Records one entry and then recurses into it if it is a folder. Keys are relative to the root,
// which makes trees taken at different places comparable.
void walk(const std::string& root, const std::string& rel, Tree& tree) {
    std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    // lstat describes a link itself rather than its target, so links are recorded and not
    // followed. A path that is absent adds nothing, which is why the snapshot of a missing root is
    // empty.
    if (::lstat(path.c_str(), &st) != 0) return;
    Entry e;
    e.mode = st.st_mode & 07777;
    e.inode = st.st_ino;
    // The cast comes before the multiplication so that seconds times 1000000000 is computed in 64
    // bits whatever the width of time_t.
    e.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    e.size = st.st_size;
    if (S_ISDIR(st.st_mode)) {
        e.kind = 'd';
    } else if (S_ISREG(st.st_mode)) {
        e.kind = 'f';
        // The digest stands in for the bytes, so a tree with large model files stays small in
        // memory, and its value can be compared directly with a component's SHA256.
        e.content = sha256Hex(readFile(path));
    } else if (S_ISLNK(st.st_mode)) {
        e.kind = 'l';
        e.content = linkText(path);
    }
    tree[rel] = e;
    // The root's children get their bare name as key; joining with an empty rel would give them a
    // leading slash, and no released path or document path would match.
    if (e.kind == 'd')
        for (const auto& name : namesIn(path)) walk(root, rel.empty() ? name : rel + "/" + name, tree);
}

}  // namespace

std::string releaseDir() { return ZORT_E2E_RELEASE; }

const Plan& plan1() {
    // Initialised at the first call, and the reference stays valid until the process ends. If
    // loading throws, the static remains uninitialised and the next call tries again.
    static const Plan p = loadPlan("plan-1.json");
    return p;
}

const Plan& plan2() {
    static const Plan p = loadPlan("plan-2.json");
    return p;
}

const Plan& plan3() {
    static const Plan p = loadPlan("plan-3.json");
    return p;
}

const Plan& sameBuildPlan() {
    static const Plan p = loadPlan("plan-samebuild.json");
    return p;
}

const Plan& hostilePlan() {
    static const Plan p = loadPlan("plan-hostile.json");
    return p;
}

std::string engine(const std::string& name) { return std::string(ZORT_BINARY_DIR) + "/variants/e2e-" + name + "/Zort-Setup"; }

std::string urlPath(const Asset& a) {
    auto scheme = a.URL.find("://");
    return a.URL.substr(a.URL.find('/', scheme + 3));
}

std::vector<std::string> allPaths(const Plan& plan) {
    std::vector<std::string> paths;
    for (const auto& a : plan.Assets) paths.push_back(urlPath(a));
    return paths;
}

std::string servedFile(const Asset& a) { return releaseDir() + "/www" + urlPath(a); }

// The proxy is built from the server's address and port, so server_ has to stay declared before
// proxy_ in the class: members are initialised in declaration order.
ReleaseServer::ReleaseServer() : proxy_(server_.address(), server_.port()) {
    namespace fs = std::filesystem;
    const std::string www = releaseDir() + "/www";
    for (const auto& e : fs::recursive_directory_iterator(www)) {
        if (!e.is_regular_file()) continue;
        Answer a;
        a.file = e.path().string();
        // The leading slash gives the key the same form as urlPath(), which lets answer() address
        // a component registered here.
        std::string path = "/";
        path += fs::relative(e.path(), www).string();
        server_.answer(path, a);
    }
}

void ReleaseServer::answer(const Asset& asset, Answer a) {
    // The served file is filled in when content, file and status are all unset. A test may thus
    // set other fields and keep the normal body, while a status of its own, such as an error, goes
    // out without the file. restore() relies on this by passing an empty Answer.
    if (a.content.empty() && a.file.empty() && a.status == 0) a.file = servedFile(asset);
    server_.answer(urlPath(asset), a);
}

void ReleaseServer::restore(const Asset& asset) { answer(asset, Answer{}); }

std::vector<std::string> ReleaseServer::log() const {
    std::vector<std::string> lines;
    // A request with a range gets it appended, so comparing the log with plain paths also proves
    // that no download was resumed.
    for (const auto& r : server_.requests()) lines.push_back(r.target + (r.range ? " Range: " + *r.range : ""));
    return lines;
}

std::vector<LoggedRequest> ReleaseServer::requests() const { return server_.requests(); }
void ReleaseServer::clear() {
    server_.clearRequests();
    // The proxy's list is left as it is and its present length remembered. After three tunnels and
    // a clear, a list of five makes connects() return the last two.
    connectsCleared_ = proxy_.connects().size();
}

std::vector<std::string> ReleaseServer::connects() const {
    auto all = proxy_.connects();
    // The min keeps the start within the list, so the range is empty rather than reversed if the
    // list is shorter than the remembered count.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(connectsCleared_, all.size())), all.end()};
}
std::string ReleaseServer::proxyUrl() const { return proxy_.url(); }
void ReleaseServer::answerConnectWith(std::string raw) { proxy_.answerConnectWith(std::move(raw)); }

// The paths are assigned in the body because dir_ is declared after them and would not yet exist
// in their initialisers. Only the desktop and logs folders are made here; profile, cache and
// versions remain plain path strings, so a first run starts with no profile of its own.
Home::Home() {
    home = dir_ / "home";
    desktop = home + "/Desktop";
    product = desktop + "/Зорт";
    profile = home + "/.config/MIRN/ZortTester/distribution";
    cache = profile + "/cache";
    versions = profile + "/versions";
    logs = dir_ / "logs";
    makeDirs(desktop, 0700);
    makeDirs(logs, 0700);
}

// The folder is named after the build being replaced, not after the plan's own build.
std::string Home::backup(const Plan& plan) const { return versions + "/desktop-backup-" + plan.PreviousBuild; }

// Lies under "Zort", outside the installer's profile under "ZortTester", so it is not among the
// entries of `profile`.
std::string Home::productLockFile() const { return home + "/.config/MIRN/Zort/native-shell-v4.lock"; }

RunOptions Home::options(const ReleaseServer& server, const std::string& input) const {
    RunOptions o;
    // One marker value shared by the variables the run is not to inherit a real value for. The hex
    // escape ends at the "u", which is no hex digit, so the string is the byte 1 followed by
    // "unset".
    const std::string unset = "\x01unset";
    // Both spellings of the proxy variables are listed, since programs differ in which they read,
    // and a no_proxy entry from the tester's own shell could lead requests past the proxy.
    // SSL_CERT_FILE names the test authority, without which the server's certificate would not
    // verify.
    o.setEnv = {{"HOME", home},
                {"XDG_CONFIG_HOME", unset},
                {"https_proxy", server.proxyUrl()},
                {"HTTPS_PROXY", unset},
                {"http_proxy", unset},
                {"all_proxy", unset},
                {"ALL_PROXY", unset},
                {"no_proxy", unset},
                {"NO_PROXY", unset},
                {"SSL_CERT_FILE", TestPki::get().caFile},
                {"SSL_CERT_DIR", unset},
                // No desktop session: the system's proxy settings are the tests' to give.
                {"DESKTOP_SESSION", unset},
                {"GNOME_DESKTOP_SESSION_ID", unset},
                {"KDE_FULL_SESSION", unset},
                {"XDG_CURRENT_DESKTOP", unset},
                {"GSETTINGS_BACKEND", unset}};
    o.input = input;
    o.cwd = home;
    return o;
}

RunResult Home::run(const std::string& variant, const std::vector<std::string>& args, const ReleaseServer& server,
                    const std::string& input) const {
    std::vector<std::string> argv = {engine(variant)};
    argv.insert(argv.end(), args.begin(), args.end());
    // Qualified because the plain name would find Home::run here, which hides the free function.
    return test::run(argv, options(server, input));
}

std::unique_ptr<Background> Home::start(const std::string& variant, const std::vector<std::string>& args,
                                        const ReleaseServer& server) const {
    std::vector<std::string> argv = {engine(variant)};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Background>(argv, options(server), logs);
}

void Home::seedCache(const Plan& plan) const {
    makeDirs(cache, 0700);
    // Files are named by digest and have mode 0600, the form the fresh installation test finds
    // after a real run.
    for (const auto& a : plan.Assets) writeFile(cache + "/" + a.SHA256, readFile(servedFile(a)), 0600);
}

std::vector<std::string> Home::stagingFolders() const { return versionsStartingWith(".stage-"); }

std::vector<std::string> Home::versionsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& n : namesIn(versions))
        if (n.rfind(prefix, 0) == 0) found.push_back(n);
    return found;
}

Tree snapshot(const std::string& root) {
    Tree tree;
    walk(root, "", tree);
    return tree;
}

std::map<std::string, std::string> contents(const std::string& root) {
    std::map<std::string, std::string> seen;
    // Modes, inodes and times are dropped, leaving values such as "f:" plus a digest, "d:" for a
    // folder and "l:" plus a link's text. The root's own entry is left out, so two installations
    // at different places can be equal. expectBuild() depends on this format.
    for (const auto& [key, e] : snapshot(root))
        if (!key.empty()) seen[key] = std::string(1, e.kind) + ":" + e.content;
    return seen;
}

const std::vector<Document>& sampleDocuments() {
    // The modes are varied on purpose of the copy check: 0755 and 0700 carry the owner's execute
    // bit, 0640, 0600 and the read-only 0444 do not. The paths include Cyrillic letters, blanks
    // and quotation marks.
    static const std::vector<Document> docs = [] {
        std::string big;
        // The size counts bytes, not characters, so the loop stops with the first line that brings
        // the UTF-8 text to 300000 bytes or more.
        for (int i = 0; big.size() < 300000; ++i) big += "строка " + std::to_string(i) + " таблицы\n";
        return std::vector<Document>{
            {"Workspaces/Report/notes.txt", "Квартальный отчёт\nвторая строка\n", 0644},
            {"Workspaces/Проект «Север»/data/deep/table.csv", "a,b\n1,2\n", 0640},
            {"System/Inbox/2024/letter.eml", "From: user\n\nПривет\n", 0600},
            {"System/Library/Files/tools/run.sh", "#!/bin/sh\necho run\n", 0755},
            {"System/Library/Files/big.bin", big, 0644},
            {"System/Library/Web/index.html", "<html>Зорт</html>\n", 0444},
            {"System/mirno/data/notes/n1.md", "# заметка\n", 0700},
        };
    }();
    return docs;
}

const std::vector<std::string>& emptyDocumentFolders() {
    // Neither folder would appear if just the documents' own paths were copied.
    // "System/Inbox/Archive" holds nothing but another empty folder, which covers nesting.
    static const std::vector<std::string> folders = {"Workspaces/Empty", "System/Inbox/Archive/2023"};
    return folders;
}

// Sits beside the Files and Web roots but under neither, so it shows whether a copy took all of
// "System/Library" instead of the document folders. The extern declaration in the header gives
// this constant external linkage.
const char* const notADocument = "System/Library/cache.db";

void writeDocuments(const std::string& installation) {
    for (const auto& d : sampleDocuments()) writeFile(installation + "/" + d.path, d.content, d.mode);
    for (const auto& f : emptyDocumentFolders()) makeDirs(installation + "/" + f);
    writeFile(installation + "/" + notADocument, "index of the previous build", 0644);
}

void expectOriginalDocuments(const std::string& installation) {
    for (const auto& d : sampleDocuments()) {
        std::string p = installation + "/" + d.path;
        EXPECT_EQ(readFile(p), d.content) << p;
        EXPECT_EQ(lstatOf(p).st_mode & 07777, d.mode) << p;
    }
    // Comparing the whole sets also catches an entry added among the documents, which the loop
    // over the samples would miss.
    EXPECT_EQ(documentEntries(installation), expectedDocumentEntries()) << installation;
    EXPECT_TRUE(exists(installation + "/" + notADocument)) << installation;
}

void expectCopiedDocuments(const std::string& copy, const std::string& source) {
    for (const auto& d : sampleDocuments()) {
        std::string p = copy + "/" + d.path;
        // Both sides are examined with lstat, so a link in place of the copy fails the regular
        // file check instead of passing through its target.
        struct stat c = lstatOf(p), s = lstatOf(source + "/" + d.path);
        EXPECT_TRUE(S_ISREG(c.st_mode)) << p;
        EXPECT_EQ(readFile(p), d.content) << p;
        // A different inode rules out a hard link to the source, and the link count of one rules
        // out a hard link to anything else.
        EXPECT_NE(c.st_ino, s.st_ino) << p;
        EXPECT_EQ(c.st_nlink, 1u) << p;
        // The owner's execute bit alone decides the copy's mode: 0755 becomes 0700, while 0640 and
        // the read-only 0444 become 0600.
        EXPECT_EQ(c.st_mode & 07777, (d.mode & 0100) ? 0700u : 0600u) << p;
    }
    for (const auto& f : emptyDocumentFolders()) EXPECT_TRUE(S_ISDIR(lstatOf(copy + "/" + f).st_mode)) << f;
    EXPECT_EQ(documentEntries(copy), expectedDocumentEntries()) << copy;
    EXPECT_FALSE(exists(copy + "/" + notADocument)) << copy;
}

// The build's identity is the SHA-256 of its integrity.json. The file type is tested first, so the
// file is read only once it is known to be regular, and a link at the folder's name does not count
// as an installation.
bool holds(const std::string& folder, const std::string& build) {
    return S_ISDIR(lstatOf(folder).st_mode) && S_ISDIR(lstatOf(folder + "/Зорт.app").st_mode) &&
           S_ISREG(lstatOf(folder + "/System/licensing/integrity.json").st_mode) &&
           sha256Hex(readFile(folder + "/System/licensing/integrity.json")) == build;
}

void expectBuild(const std::string& folder, const std::string& buildDir, const Plan& plan, const std::string& cache,
                 bool withDocuments) {
    EXPECT_TRUE(holds(folder, plan.Build)) << folder;
    auto got = contents(folder);
    std::map<std::string, std::string> released = contents(releaseDir() + "/" + buildDir + "/shell");
    // merge keeps the entry already present, so folders found in both parts, such as "System", are
    // taken once from the shell.
    released.merge(contents(releaseDir() + "/" + buildDir + "/engine"));
    // Indexing got inserts an empty value for a missing key. That value differs from any released
    // one, which always has a kind and a colon, so the check fails; the inserted key is in
    // `released` and causes no second failure in the loop at the end.
    for (const auto& [key, value] : released) EXPECT_EQ(got[key], value) << folder << ": " << key;

    std::set<std::string> models;
    for (const auto& a : plan.Assets) {
        if (a.Kind != "model") continue;
        std::string p = folder + "/" + a.Path;
        struct stat installed = lstatOf(p), cached = lstatOf(cache + "/" + a.SHA256);
        EXPECT_TRUE(S_ISREG(installed.st_mode)) << p;
        // Without this, two zero inodes would satisfy the comparison that follows.
        EXPECT_NE(installed.st_ino, 0u) << p;
        // Equal inode and device numbers mean the same file, so the model is a hard link to the
        // cache and not a second copy. Both are needed because inode numbers are unique only
        // within one volume.
        EXPECT_EQ(installed.st_ino, cached.st_ino) << p << " is not the cache file";
        EXPECT_EQ(installed.st_dev, cached.st_dev) << p;
        EXPECT_EQ(got[a.Path], "f:" + a.SHA256) << p;
        // Collects the model and its parent folders as expected entries. For "a/b/c" the loop adds
        // "a/b/c" and "a/b" and stops at "a", which has no slash and is added by the line after.
        for (std::string k = a.Path; k.find('/') != std::string::npos; k = parentOf(k)) models.insert(k);
        models.insert(a.Path.substr(0, a.Path.find('/')));
    }
    for (const auto& [key, value] : got) {
        // Document entries are permitted here, not required: that they are present and intact is
        // for expectOriginalDocuments() and expectCopiedDocuments() to check.
        bool expected = released.count(key) || models.count(key) ||
                        (withDocuments && (underDocuments(key) || leadsToDocuments(key) || key == notADocument));
        EXPECT_TRUE(expected) << folder << " holds an entry that is not part of the build: " << key;
    }
}

std::vector<std::string> journalLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a newline is still taken. Blank lines are kept, while a final
        // newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (line.rfind("Загрузка [", 0) != 0 && line.rfind("Проверка [", 0) != 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {
// Returns the rest of the line after the first occurrence of the label, without trailing blanks. A
// missing label and an empty value both give "".
std::string labelled(const std::string& err, const std::string& label) {
    auto at = err.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    auto end = err.find('\n', at);
    std::string value = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}
}  // namespace

::testing::AssertionResult inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const auto& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        // Each expected line is searched from where the previous match ended, so a line that
        // exists but stands too early is reported as missing, together with all the lines for
        // reading.
        if (at == lines.size()) {
            std::string shown;
            for (const auto& l : lines) shown += "  | " + l + "\n";
            return ::testing::AssertionFailure() << "missing, in this order: \"" << want << "\"\nin:\n" << shown;
        }
        // Steps past the match so that one line cannot serve twice: {a, a} is found in {a, b, a}
        // but not in {a, b}.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

void WholeRun::installFirst() {
    auto r = run("first", {"--no-reveal"});
    // A fatal assertion returns from this function alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(holds(home.product, plan1().Build));
    // Comes last so that the requests and tunnels a test checks afterwards are those of its own
    // runs.
    server.clear();
}

void WholeRun::installFirstWithDocuments() {
    ASSERT_NO_FATAL_FAILURE(installFirst());
    writeDocuments(home.product);
}

void WholeRun::upgrade() {
    auto r = run("second", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(holds(home.product, plan2().Build));
    server.clear();
}

bool waitFor(const std::function<bool()>& condition, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the deadline, so it is evaluated at least once even with zero
    // seconds, and a result that turns true during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {
// A C string as strace quotes it: octal escapes for bytes outside printable ASCII.
std::string unquote(const std::string& line, size_t& at) {
    std::string s;
    // Starts with `at` on the opening quote and leaves it just past the closing one, where the
    // caller's search for the next string resumes.
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        char c = line[at];
        if (c != '\\' || at + 1 >= line.size()) {
            s += c;
            continue;
        }
        char n = line[++at];
        if (n >= '0' && n <= '7') {
            int v = 0;
            // Takes up to three octal digits as one byte. "\320\227" gives 208 and 151, the two
            // UTF-8 bytes of "З", which is how Cyrillic paths become comparable again.
            for (int k = 0; k < 3 && at < line.size() && line[at] >= '0' && line[at] <= '7'; ++k, ++at) v = v * 8 + (line[at] - '0');
            // The digit loop ends one past the last digit and the outer loop advances again, so
            // without this step back a character would be lost.
            --at;
            s += static_cast<char>(v);
        } else {
            s += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        }
    }
    ++at;
    return s;
}
}  // namespace

std::vector<TracedCall> traceOf(const std::string& file) {
    std::vector<TracedCall> calls;
    std::string text = readFile(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // "PID name(args) = result", the PID padded with blanks; signals and exits show "---" or
        // "+++" after the PID instead of a name.
        size_t name = line.find_first_not_of("0123456789");
        if (name == std::string::npos) continue;
        name = line.find_first_not_of(' ', name);
        // For `12 close(3) = 0` the name begins at 3 and the parenthesis is at 8, giving "close".
        // Lines with no parenthesis after the name are skipped.
        size_t paren = line.find('(');
        if (name == std::string::npos || paren == std::string::npos || paren <= name) continue;
        TracedCall call;
        call.name = line.substr(name, paren - name);
        // A system call's name has only these characters, so signal, exit and resumed-call lines
        // that happen to contain a parenthesis are dropped here.
        if (call.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
        size_t at = paren;
        while ((at = line.find('"', at)) != std::string::npos) call.strings.push_back(unquote(line, at));
        // The last match is used because a quoted argument may itself contain this text. Adding 4
        // skips its four characters; a call without it is kept with an empty result.
        size_t eq = line.rfind(") = ");
        if (eq != std::string::npos) call.result = line.substr(eq + 4);
        calls.push_back(call);
    }
    return calls;
}

std::string supportCode(const std::string& err) { return labelled(err, "Код ошибки: "); }
std::string details(const std::string& err) { return labelled(err, "Подробности: "); }

}  // namespace zort::e2e
