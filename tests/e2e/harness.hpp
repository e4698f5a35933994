#pragma once
// Whole runs of the engine: the release served over HTTPS behind a CONNECT proxy, a user's
// home in a temporary folder, the engine variants started as real child processes, and the
// looks at the files that tell what a run did.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/plan.hpp"
#include "support/background.hpp"
#include "support/https_server.hpp"
#include "support/tempdir.hpp"

namespace zort::e2e {

using test::RunResult;

/// The release made at build time: its folder, its three plans, the hostile one, and the
/// second build's plan naming itself as its previous build.
std::string releaseDir();
const Plan& plan1();
const Plan& plan2();
/// The third build: upgrades from the second and replaces its fast model.
const Plan& plan3();
const Plan& hostilePlan();
const Plan& sameBuildPlan();
/// The engine variant `name` ("first", "second", "third", "hostile", "samebuild", "badsig",
/// "shortidle": the first with a download idle limit of ZORT_E2E_SHORT_IDLE seconds, and
/// "shortheaders": the first with an idle limit of ZORT_E2E_SHORT_IDLE seconds and a headers
/// limit of ZORT_E2E_SHORT_HEADERS seconds).
std::string engine(const std::string& name);
/// The file the release serves for a component.
std::string servedFile(const Asset& a);
/// The path and query of a component's URL, as the server sees it requested.
std::string urlPath(const Asset& a);
/// The request path of every component of `plan`, in the plan's order: what a run that downloads
/// each once asks for.
std::vector<std::string> allPaths(const Plan& plan);

/// The release folder served as the release host and the model registry would, reached
/// under their names through a CONNECT proxy.
class ReleaseServer {
public:
    ReleaseServer();
    /// Answers a component's requests with `a` (whose body defaults to the served file).
    void answer(const Asset& asset, test::Answer a);
    /// Serves a component normally again.
    void restore(const Asset& asset);
    /// The requests so far, as "path" or "path Range: value".
    std::vector<std::string> log() const;
    std::vector<test::LoggedRequest> requests() const;
    void clear();
    /// The tunnels asked of the proxy since the last `clear`.
    std::vector<std::string> connects() const;
    std::string proxyUrl() const;
    /// The proxy answers every later CONNECT with these raw bytes instead of a tunnel ("": tunnels).
    void answerConnectWith(std::string raw);

private:
    test::HttpsServer server_;
    test::ConnectProxy proxy_;
    size_t connectsCleared_ = 0;
};

/// One user: a home folder with a desktop, and the paths the engine uses there.
class Home {
public:
    Home();
    const test::TempDir& dir() const { return dir_; }
    std::string home, desktop, product, profile, cache, versions, logs;
    /// Where an upgrade by `plan` keeps the previous build.
    std::string backup(const Plan& plan) const;
    /// The lock file the running product holds.
    std::string productLockFile() const;
    /// The environment of a run: this home, the server's proxy and trust.
    test::RunOptions options(const ReleaseServer& server, const std::string& input = "") const;
    /// Runs a variant to its end.
    RunResult run(const std::string& variant, const std::vector<std::string>& args, const ReleaseServer& server,
                  const std::string& input = "") const;
    /// Starts a variant in the background.
    std::unique_ptr<test::Background> start(const std::string& variant, const std::vector<std::string>& args,
                                            const ReleaseServer& server) const;
    /// Puts every component of `plan` into the cache, as an earlier run would have left it.
    void seedCache(const Plan& plan) const;
    /// The names of the staging folders left in `versions`.
    std::vector<std::string> stagingFolders() const;
    /// The names in `versions` that begin with `prefix`.
    std::vector<std::string> versionsStartingWith(const std::string& prefix) const;

private:
    test::TempDir dir_;
};

/// What a path holds, for before-and-after comparisons: kind, mode, inode, modification time,
/// size, and the SHA-256 of a file's content or a link's text.
struct Entry {
    char kind = '?';  // 'd' folder, 'f' file, 'l' link, '?' other
    mode_t mode = 0;
    ino_t inode = 0;
    int64_t mtimeNs = 0;
    int64_t size = 0;
    std::string content;
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;
/// Everything under `root` by relative path ("" for the root itself); empty when it is absent.
Tree snapshot(const std::string& root);
/// The same, comparing what a person would: kinds, contents and link texts only.
std::map<std::string, std::string> contents(const std::string& root);

/// A user's documents, written into an installed build.
struct Document {
    std::string path;  ///< relative to the installation
    std::string content;
    unsigned mode;
};
const std::vector<Document>& sampleDocuments();
/// Folders among the documents that hold nothing.
const std::vector<std::string>& emptyDocumentFolders();
/// A file of the previous installation that is not a document: never carried over.
extern const char* const notADocument;
void writeDocuments(const std::string& installation);
/// The documents as written: same bytes, same modes.
void expectOriginalDocuments(const std::string& installation);
/// Separate copies of the documents: same bytes, other inodes than in `source`, 0600 or 0700.
void expectCopiedDocuments(const std::string& copy, const std::string& source);

/// The installation `folder` is the build of `buildDir` ("build-1", "build-2") with the
/// plan's models linked from `cache`; `withDocuments`: the sample documents are in it too.
void expectBuild(const std::string& folder, const std::string& buildDir, const Plan& plan, const std::string& cache,
                 bool withDocuments);
/// True when `folder` holds the build whose identity is `build`.
bool holds(const std::string& folder, const std::string& build);

/// The journal lines of an output, progress lines left out.
std::vector<std::string> journalLines(const std::string& out);
/// The failure report's support code ("" when there is none).
std::string supportCode(const std::string& err);
/// The failure report's details line ("" when there is none).
std::string details(const std::string& err);

/// Polls `condition` until it holds (true) or `seconds` have passed (false).
bool waitFor(const std::function<bool()>& condition, int seconds = 30);

/// One system call as strace wrote it: its name, its quoted arguments decoded, its result.
struct TracedCall {
    std::string name;
    std::vector<std::string> strings;
    std::string result;  ///< "0", "-1 EEXIST (File exists)", "?" when the process died in it
};
std::vector<TracedCall> traceOf(const std::string& file);

/// `expected` appears in `lines` in this order, other lines between allowed.
::testing::AssertionResult inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

/// A test with its own server and its own user.
class WholeRun : public ::testing::Test {
protected:
    ReleaseServer server;
    Home home;
    RunResult run(const std::string& variant, const std::vector<std::string>& args, const std::string& input = "") {
        return home.run(variant, args, server, input);
    }
    /// Installs the first build from nothing, then forgets its requests.
    void installFirst();
    /// The same, with the sample documents written into it.
    void installFirstWithDocuments();
    /// Upgrades to the second build, then forgets its requests.
    void upgrade();
};

}  // namespace zort::e2e
