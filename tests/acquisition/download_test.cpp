/*
 * Exercises fetchWithUI end to end against a local HTTPS server that plays the release host,
 * checking the returned result together with the files in the cache, the printed Russian progress
 * lines and the requests the server logged. A test usually publishes random content under its
 * SHA-256 digest, shapes the server's answer or plants a file at the cached or partial path,
 * fetches, and often publishes a plain answer again to see what the next call makes of what was
 * left behind. The fixture gives each test its own server, folder and output stream, while the
 * environment is set once for the suite. Tests that must kill or stop a download run it in a
 * second process of this same program, which takes its job from an environment variable.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "acquisition/download.hpp"
#include "driver/vocabulary.hpp"
#include "support/content.hpp"
#include "support/https_server.hpp"
#include "support/scoped_env.hpp"
#include "support/settings.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

using test::Answer;
using test::HttpsServer;
using test::TempDir;

// The kill and stop tests run a download in a child process started from this same program: when the
// variable is set, the program does that one download, before any test and instead of them.
class DownloadChild : public ::testing::Environment {
public:
    // The job is six lines in a fixed order: cache folder, URL, digest, size, server route and
    // idle limit in milliseconds. startDownloadChild writes them in the same order, so both must
    // change together. Without the variable this returns at once and the tests run normally.
    void SetUp() override {
        const char* job = std::getenv("ZORT_TEST_DOWNLOAD_CHILD");
        if (!job) return;
        std::istringstream in(job);
        std::string cache, url, sha, size, route, idleMs;
        std::getline(in, cache);
        std::getline(in, url);
        std::getline(in, sha);
        std::getline(in, size);
        std::getline(in, route);
        std::getline(in, idleMs);
        journey j(std::cout, false);
        FetchOptions options;
        options.connectTo = {route};
        // An empty last line keeps the default idle limit of FetchOptions.
        if (!idleMs.empty()) options.idleLimit = std::chrono::milliseconds(std::stoll(idleMs));
        auto r = fetchWithUI(cache, j, Asset{"shell", "c", url, sha, "", std::stoll(size)}, test::hosts(), options);
        if (!r) std::cerr << r.error().text() << std::endl;
        // Ends the process here, so no test runs in the child and no static destructors run. The
        // exit status carries the outcome: 0 for a finished download, which
        // TimeStoppedIsNotIdleTime checks, and 1 for an error, whose text went to the log through
        // stderr.
        std::_Exit(r ? 0 : 1);
    }
};
// Registered during static initialisation, before main runs the tests. GoogleTest takes ownership
// of the object, so it must not be deleted here; the variable exists just to make the call happen.
[[maybe_unused]] const auto* downloadChild = ::testing::AddGlobalTestEnvironment(new DownloadChild);

// Splits on newlines without keeping them. A final newline adds no empty entry, and empty text
// gives an empty list.
std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Uses lstat, so a link reports its own size and not that of its target. A missing file gives -1,
// which is below every size waitForSize is asked for, so polling may start before the partial file
// exists.
int64_t fileSize(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Path prefix under which the tests place components on the release host; publish appends the
// digest and ".zip".
const std::string blobs = "/testing/releases/blobs/";

// An answer that sends the first `bytes` of the body, then waits `ms` before the rest.
Answer pausingAfter(int64_t bytes, int ms) {
    // The body is left unset on purpose: publish fills it in with the component.
    Answer a;
    a.stallAfter = bytes;
    a.stallMs = ms;
    return a;
}

// Members are rebuilt for every test, so the request log, the cache folder and the captured output
// start empty each time. Within one test they accumulate over several fetches, which is why some
// tests clear the request log between calls.
class Fetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Trust the test CA, and let no proxy of the machine stand between us and loopback.
        std::vector<test::ScopedEnv::Change> changes{{"SSL_CERT_FILE", test::TestPki::get().caFile}};
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            changes.emplace_back(v, std::nullopt);
        // Nor the proxy of a desktop session the tests happen to run in.
        for (const char* v : {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP"})
            changes.emplace_back(v, std::nullopt);
        // Kept in a static member so that the changed environment outlasts the individual tests.
        // Download children inherit it too, and so they trust the same CA.
        suiteEnv = std::make_unique<test::ScopedEnv>(std::move(changes));
    }
    // Releases the environment changes when the suite ends and does not leave them to static
    // destruction.
    static void TearDownTestSuite() { suiteEnv.reset(); }
    static inline std::unique_ptr<test::ScopedEnv> suiteEnv;

    // Creates the folder named by cache for this test. A test that points cache at another folder
    // has to create that one itself.
    void SetUp() override { test::makeDirs(cache); }

    // Publishes `content` under its digest on the release host and returns its asset.
    Asset publish(const std::string& content, Answer a = {}) {
        // The digest and size in the asset come from `content`, whatever the answer really sends.
        // That is how a test sets up a source that disagrees with its asset.
        std::string sha = test::sha256Hex(content);
        // Only an answer with neither a status nor a file gets the component as its body, so a
        // redirect or an error answer stays as the caller built it.
        if (a.status == 0 && a.file.empty()) a.content = content;
        // The path depends on the content alone, so publishing the same content again changes the
        // answer at the same URL. Tests use this to repair a faulty source before the second
        // fetch.
        server.answer(blobs + sha + ".zip", a);
        return Asset{"shell", "Оболочка", "https://release.zort.test" + blobs + sha + ".zip", sha, "",
                     static_cast<int64_t>(content.size())};
    }

    // The route sends connections for the test host names to the local server, so URLs can keep
    // their real form without any DNS entry.
    FetchOptions options() const {
        FetchOptions o;
        o.connectTo = {server.route()};
        return o;
    }

    Result<std::string> fetch(const Asset& a) { return fetch(a, options()); }
    // Writes to the shared journey, so after two fetches lines() holds the output of both.
    Result<std::string> fetch(const Asset& a, const FetchOptions& o) { return fetchWithUI(cache, j, a, test::hosts(), o); }

    std::string cachedPath(const Asset& a) const { return cache + "/" + a.SHA256; }
    // The partial file sits beside the cached one under the same digest. Tests plant or inspect it
    // here to control whether a fetch resumes.
    std::string partialPath(const Asset& a) const { return cachedPath(a) + ".part"; }
    std::vector<std::string> lines() const { return linesOf(out.str()); }

    HttpsServer server;
    TempDir tmp;
    // Initialised from tmp, as j is from out, so both must stay declared after the member they
    // use.
    std::string cache = tmp / "cache";
    std::ostringstream out;
    journey j{out, false};
    // 500 bytes make the expected output easy to work out: a 100-byte prefix is 20%, or two of the
    // ten cells in the bar.
    std::string content = test::randomBytes(500);
};

// The lines printed when 500 bytes on disk are hashed and accepted. A download ends with them, and
// a full-length partial that verifies prints nothing else.
const std::vector<std::string> verifiedTail500 = {"Проверка SHA-256 на диске…",
                                                  "Проверка [==========] 100%  500 Б / 500 Б", "Файл проверен."};

// Takes `a` by value because it is extended and returned; the caller's list is not changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Fetch, DownloadsVerifiesAndNamesTheFileByItsDigest) {
    Asset a = publish(content);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, cachedPath(a));
    EXPECT_EQ(test::readFile(*r), content);
    EXPECT_FALSE(test::exists(partialPath(a)));
    struct stat st;
    ASSERT_EQ(::stat(r->c_str(), &st), 0);
    // The mask 07777 includes the set-id and sticky bits, so this demands exactly owner read and
    // write and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(lines(), concat({"Подключение к источнику…", "Загрузка [..........] 0%  0 Б / 500 Б",
                               "Загрузка [==========] 100%  500 Б / 500 Б"},
                              verifiedTail500));
    // The log shows what went over the wire: one plain GET without a range, because there was
    // nothing to resume, asking for the identity coding because size and digest are those of the
    // unencoded bytes.
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, blobs + a.SHA256 + ".zip");
    EXPECT_EQ(log[0].host, "release.zort.test");
    EXPECT_EQ(log[0].range, std::nullopt);
    EXPECT_EQ(log[0].acceptEncoding, "identity");
}

TEST_F(Fetch, AValidCachedFileIsUsedWithoutAnyRequest) {
    Asset a = publish(content);
    test::writeFile(cachedPath(a), content, 0600);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, cachedPath(a));
    // A cached file is hashed again on each use; its name alone is not taken as proof. The closing
    // line differs from that of a fresh download.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Проверка SHA-256 на диске…", "Проверка [==========] 100%  500 Б / 500 Б",
                                                 "Уже на компьютере. Проверка пройдена."}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetch, AnythingElseUnderTheCachedNameStopsWithoutTouchingIt) {
    std::string changed = content;
    // Flips one bit in the middle and keeps the length at 500, so a size comparison cannot notice
    // it and the digest has to.
    changed[250] = static_cast<char>(changed[250] ^ 0x40);
    enum Kind { ChangedByte, LinkToValidCopy, Folder };
    for (Kind kind : {ChangedByte, LinkToValidCopy, Folder}) {
        TempDir dir;
        cache = dir / "cache";
        test::makeDirs(cache);
        Asset a = publish(content);
        if (kind == ChangedByte) test::writeFile(cachedPath(a), changed, 0600);
        // The link leads to bytes that would verify, which shows that the refusal is about the
        // kind of file and not its content.
        if (kind == LinkToValidCopy) {
            test::writeFile(dir / "copy", content);
            ASSERT_EQ(::symlink((dir / "copy").c_str(), cachedPath(a).c_str()), 0);
        }
        if (kind == Folder) test::makeDirs(cachedPath(a));
        // A resumable partial lies beside the bad entry, so the test also proves that the fetch
        // does not fall back to it or alter it.
        test::writeFile(partialPath(a), content.substr(0, 100));

        auto r = fetch(a);
        ASSERT_FALSE(r) << kind;
        EXPECT_EQ(r.error().text(), "cache file is invalid; prior installation unchanged") << kind;
        EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-CACHE-INVALID");
        EXPECT_TRUE(server.requests().empty()) << kind;
        // Only this kind has changed bytes of its own to compare; for the link and the folder the
        // check below is that the entry still exists.
        if (kind == ChangedByte) {
            EXPECT_EQ(test::readFile(cachedPath(a)), changed);
        }
        EXPECT_TRUE(test::exists(cachedPath(a))) << kind;
        EXPECT_EQ(test::readFile(partialPath(a)), content.substr(0, 100)) << kind;
    }
}

TEST_F(Fetch, AFullLengthPartialThatVerifiesBecomesTheCachedFileWithoutARequest) {
    Asset a = publish(content);
    test::writeFile(partialPath(a), content, 0600);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(cachedPath(a)), content);
    EXPECT_FALSE(test::exists(partialPath(a)));
    // No connection or download line appears: with all 500 bytes present the fetch goes straight
    // to verification and then gives the file its final name.
    EXPECT_EQ(lines(), verifiedTail500);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetch, AFullLengthPartialThatFailsIsRemovedAndTheComponentFetchedAfresh) {
    Asset a = publish(content);
    std::string wrong = content;
    // One bit of the first byte is wrong and the length is right, so the partial looks complete
    // until it is hashed.
    wrong[0] = static_cast<char>(wrong[0] ^ 1);
    test::writeFile(partialPath(a), wrong, 0600);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(cachedPath(a)), content);
    // The order matters here: the partial is hashed first, then reported as bad, and the download
    // then starts from 0 bytes and not from 500.
    EXPECT_EQ(lines(), concat({"Проверка SHA-256 на диске…", "Проверка [==========] 100%  500 Б / 500 Б",
                               "Неполная копия не прошла проверку. Получаю этот компонент заново.",
                               "Подключение к источнику…", "Загрузка [..........] 0%  0 Б / 500 Б",
                               "Загрузка [==========] 100%  500 Б / 500 Б"},
                              verifiedTail500));
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    // No range is sent, which shows that the bad partial was given up before the request was made.
    EXPECT_EQ(log[0].range, std::nullopt);
}

TEST_F(Fetch, APartialThatCannotBeResumedStopsWithoutTouchingIt) {
    enum Kind { Longer, Folder, Link };
    for (Kind kind : {Longer, Folder, Link}) {
        TempDir dir;
        cache = dir / "cache";
        test::makeDirs(cache);
        Asset a = publish(content);
        // 501 bytes for a 500-byte component: there is no remainder to ask for, so this cannot be
        // the start of it.
        if (kind == Longer) test::writeFile(partialPath(a), content + "!", 0600);
        if (kind == Folder) test::makeDirs(partialPath(a));
        if (kind == Link) {
            // The target holds a correct 100-byte prefix. As a regular file it could be resumed;
            // behind a link it must be refused.
            test::writeFile(dir / "prefix", content.substr(0, 100));
            ASSERT_EQ(::symlink((dir / "prefix").c_str(), partialPath(a).c_str()), 0);
        }
        auto r = fetch(a);
        ASSERT_FALSE(r) << kind;
        EXPECT_EQ(r.error().text(), "invalid partial") << kind;
        EXPECT_TRUE(server.requests().empty()) << kind;
        if (kind == Longer) {
            EXPECT_EQ(test::readFile(partialPath(a)), content + "!");
        }
        // Appending through the link would have grown this file outside the cache, so its bytes
        // are compared as well.
        if (kind == Link) {
            EXPECT_EQ(test::readFile(dir / "prefix"), content.substr(0, 100));
        }
        EXPECT_FALSE(test::exists(cachedPath(a))) << kind;
    }
}

TEST_F(Fetch, ResumesFromThePartialLengthAndAppends) {
    Asset a = publish(content);
    test::writeFile(partialPath(a), content.substr(0, 100), 0600);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(cachedPath(a)), content);
    // Progress starts at what is already on disk: 100 of 500 bytes fills two cells and shows 20%,
    // and the total stays that of the whole component.
    EXPECT_EQ(lines(), concat({"Продолжаю с 100 Б. Подключение к источнику…", "Загрузка [==........] 20%  100 Б / 500 Б",
                               "Загрузка [==========] 100%  500 Б / 500 Б"},
                              verifiedTail500));
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    // Byte positions count from zero, so a partial of 100 bytes holds 0 to 99 and the next one
    // needed is 100.
    EXPECT_EQ(log[0].range, "bytes=100-");
    EXPECT_EQ(log[0].acceptEncoding, "identity");
}

TEST_F(Fetch, AResumeAnswerWhoseContentRangeIsNotExactlyTheRestIsRefused) {
    // The one accepted value is "bytes 100-499/500". Each entry misses it in one way: unknown
    // total, end too early, wrong total, start too early, doubled space, capital letter, empty
    // value.
    for (std::string range : {"bytes 100-499/*", "bytes 100-498/500", "bytes 100-499/501", "bytes 99-499/500",
                              "bytes  100-499/500", "Bytes 100-499/500", ""}) {
        Answer wrong;
        wrong.contentRange = range;
        Asset a = publish(content, wrong);
        test::writeFile(partialPath(a), content.substr(0, 100), 0600);
        auto r = fetch(a);
        ASSERT_FALSE(r) << range;
        EXPECT_EQ(r.error().text(), "unexpected response (206)") << range;
        // The refusal comes before any of the body is appended, so the prefix stays fit for a
        // later resume.
        EXPECT_EQ(test::readFile(partialPath(a)), content.substr(0, 100)) << range;
    }
}

TEST_F(Fetch, ASourceThatIgnoresTheRangeStartsThePartialOver) {
    Answer whole;
    whole.ignoreRange = true;
    Asset a = publish(content, whole);
    // Bytes that are not the component's start: kept, they would spoil the result.
    test::writeFile(partialPath(a), std::string(100, 'x'), 0600);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(cachedPath(a)), content);
    // Progress begins again at 0 bytes after the notice, since the 100 bytes on disk are dropped
    // and not counted.
    EXPECT_EQ(lines(), concat({"Продолжаю с 100 Б. Подключение к источнику…",
                               "Источник не поддержал докачку. Заново получаю только этот компонент.",
                               "Загрузка [..........] 0%  0 Б / 500 Б", "Загрузка [==========] 100%  500 Б / 500 Б"},
                              verifiedTail500));
    // A single request is enough: the answer to the ranged request already carries the whole
    // component, so its body is used from the first byte.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, "bytes=100-");
}

TEST_F(Fetch, AResumeAnsweredWithAnythingButTheWholeComponentLeavesThePartialAsItWas) {
    // A network's login or policy page answers a ranged request with 200: a fresh start only
    // when it declares exactly the component's size.
    const std::string portal = "<!DOCTYPE html><html><head><title>Wi-Fi login</title></head><body>Sign in</body></html>";
    // `details` is the part of the expected error that describes the answer: its content type and
    // whether it declared a length.
    struct Case {
        const char* name;
        std::string body;
        bool chunked, omitLength;
        std::string details;
    };
    const std::string pageSize = std::to_string(portal.size());
    for (const Case& c : {
             // The first three serve the login page with different framing. The last one serves
             // the real component, yet is refused too, because a chunked answer declares no length
             // that could be compared with 500.
             Case{"page, chunked", portal, true, false, "text/html, no length declared"},
             Case{"page, to the connection's end", portal, false, true, "text/html, no length declared"},
             Case{"page with its length", portal, false, false, "text/html, " + pageSize + " bytes declared"},
             Case{"the component, chunked", content, true, false, "text/html, no length declared"},
         }) {
        SCOPED_TRACE(c.name);
        Answer page = Answer::serving(c.body);
        page.ignoreRange = true;
        page.chunked = c.chunked;
        page.omitLength = c.omitLength;
        page.contentType = "text/html";
        // publish supplies the asset with the component's digest and size; the next line then puts
        // the page at that same URL.
        Asset a = publish(content);
        server.answer(blobs + a.SHA256 + ".zip", page);
        std::string prefix = content.substr(0, 100);
        test::writeFile(partialPath(a), prefix, 0600);
        // Inode and modification time are compared later along with the bytes: a new file with
        // equal content would change the inode, and a rewrite in place would change the time.
        struct stat before;
        ASSERT_EQ(::lstat(partialPath(a).c_str(), &before), 0);

        auto r = fetch(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "unexpected response (200 to a resume request: " + c.details +
                                        "; the component has 500 bytes); the cache keeps data received earlier");
        EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-HTTP");
        struct stat after;
        ASSERT_EQ(::lstat(partialPath(a).c_str(), &after), 0);
        EXPECT_EQ(test::readFile(partialPath(a)), prefix) << "byte for byte";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

        server.clearRequests();
        // The source is healthy again, and the untouched prefix lets this second call ask for the
        // remainder only.
        publish(content);
        auto again = fetch(a);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(test::readFile(*again), content);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].range, "bytes=100-") << "the next call resumes from the kept prefix";
        ::unlink(again->c_str());
    }
}

TEST_F(Fetch, AFirstRequestAnsweredWithACompletePageLeavesNoPartialBehind) {
    // Without a declared length the page cannot be told from the component until it ends; once
    // its sender has ended it, short of the component's size, its bytes are known not to be the
    // component's. (A body only the connection's close ends may have been cut: it stays, see
    // ABodyThatBreaksOffLeavesAPartialTheNextCallResumes.)
    const std::string portal = "<!DOCTYPE html><html><head><title>Wi-Fi login</title></head><body>Sign in</body></html>";
    Answer page = Answer::serving(portal);
    // Chunked framing marks its own end, so the receiver knows that the page is complete and was
    // not cut off by a lost connection.
    page.chunked = true;
    page.contentType = "text/html";
    Asset a = publish(content);
    server.answer(blobs + a.SHA256 + ".zip", page);
    auto r = fetch(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "unexpected response (200: text/html, no length declared, ended after " +
                                    std::to_string(portal.size()) + " of the component's 500 bytes)");
    EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-HTTP");
    // Were the page kept, the next call would take it for a prefix and append the component's
    // remainder to it. The request without a range below confirms the fresh start.
    EXPECT_FALSE(test::exists(partialPath(a)));

    server.clearRequests();
    publish(content);
    auto again = fetch(a);
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, std::nullopt);
}

TEST_F(Fetch, AResumeAnsweredWith416RemovesThePartialAndTheNextCallStartsAfresh) {
    Asset a = publish(content, Answer::withStatus(416));
    test::writeFile(partialPath(a), content.substr(0, 100), 0600);
    auto r = fetch(a);
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the very beginning, so it serves as a prefix test
    // and leaves the rest of the message open.
    EXPECT_EQ(r.error().text().rfind("unexpected response (416 to a resume request from 100 bytes; the partial file was "
                                     "removed, the next run starts this component afresh)",
                                     0),
              0u)
        << r.error().text();
    EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-HTTP");
    // The source will not continue from this length, so keeping the partial would send the next
    // call into the same refusal.
    EXPECT_FALSE(test::exists(partialPath(a)));
    EXPECT_EQ(lines().back(), "Источник не продолжил загрузку с 100 Б. Неполная копия удалена: следующий запуск получит "
                              "этот компонент заново.");

    server.clearRequests();
    publish(content);
    auto again = fetch(a);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(test::readFile(*again), content);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, std::nullopt);
}

// The same status as above, but with no partial there was no range to object to. It is reported
// like any other unexpected status, without the words about a removed file.
TEST_F(Fetch, A416ToAFreshRequestIsAnUnexpectedResponseAndRemovesNothing) {
    Asset a = publish(content, Answer::withStatus(416));
    auto r = fetch(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("unexpected response (416)", 0), 0u) << r.error().text();
    EXPECT_FALSE(test::exists(partialPath(a)));
}

TEST_F(Fetch, ADeclaredLengthOtherThanTheRestStopsBeforeAnythingIsWritten) {
    struct Case {
        int64_t have;
        int64_t declared;
    };
    // From zero the answer must declare 500, so 501, 499 and 0 are wrong. With 100 bytes on disk
    // the remainder is 400: 401 is one too many, and 500 is the size of the whole component and
    // not of the rest.
    for (Case c : {Case{0, 501}, Case{0, 499}, Case{0, 0}, Case{100, 401}, Case{100, 500}}) {
        Answer lying;
        lying.contentLength = c.declared;
        // Every round uses the same content and therefore the same paths, so the partial is
        // removed next to keep one case from influencing another.
        Asset a = publish(content, lying);
        ::unlink(partialPath(a).c_str());
        if (c.have) test::writeFile(partialPath(a), content.substr(0, 100), 0600);
        auto r = fetch(a);
        EXPECT_FALSE(r) << c.declared;
        if (!r) { EXPECT_EQ(r.error().text(), "download length mismatch") << c.declared; }
        if (c.have) {
            EXPECT_EQ(test::readFile(partialPath(a)), content.substr(0, 100));
        } else {
            EXPECT_FALSE(test::exists(partialPath(a))) << c.declared;
        }
    }
}

TEST_F(Fetch, ACompressedAnswerIsRefusedBeforeAnythingIsWritten) {
    // A proxy that compresses although asked for identity: its bytes are not the component's.
    for (int64_t have : {0, 100}) {
        // The last value lists identity beside gzip and differs in case: one real coding in the
        // list is enough for refusal.
        for (const char* coding : {"gzip", "br", "GZIP, identity"}) {
            SCOPED_TRACE(std::to_string(have) + " " + coding);
            Answer compressing;
            compressing.contentEncoding = coding;
            Asset a = publish(content, compressing);
            ::unlink(partialPath(a).c_str());
            if (have) test::writeFile(partialPath(a), content.substr(0, 100), 0600);
            auto r = fetch(a);
            ASSERT_FALSE(r);
            // The message repeats the header value just as the source sent it, including its
            // capitals.
            EXPECT_EQ(r.error().text(), std::string("unexpected response (Content-Encoding: ") + coding + ")");
            EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-HTTP");
            if (have)
                EXPECT_EQ(test::readFile(partialPath(a)), content.substr(0, 100));
            else
                EXPECT_FALSE(test::exists(partialPath(a)));
        }
    }
    // The counterpart to the refusals: identity means unchanged bytes, and its spelling is
    // compared without regard to case.
    Answer plain;
    plain.contentEncoding = "Identity";
    Asset a = publish(content, plain);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(*r), content);
}

TEST_F(Fetch, ABodyWithMoreBytesThanTheComponentGivesExactlyTheComponent) {
    Answer chunked;
    // Neither answer declares a length, so the surplus cannot be noticed from the headers. One
    // ends by its chunk framing, the other by the close of the connection.
    chunked.chunked = true;
    chunked.extra = "trailing bytes that are no part of the component";
    Answer unbounded;
    unbounded.omitLength = true;
    unbounded.extra = chunked.extra;
    for (const Answer& more : {chunked, unbounded}) {
        TempDir dir;
        cache = dir / "cache";
        test::makeDirs(cache);
        Asset a = publish(content, more);
        auto r = fetch(a);
        ASSERT_TRUE(r) << r.error().text();
        // The cached file holds the 500 component bytes and none of the trailing ones, although
        // the source sent more.
        EXPECT_EQ(test::readFile(*r), content);
    }
}

TEST_F(Fetch, ABodyThatBreaksOffLeavesAPartialTheNextCallResumes) {
    // The size is 1048583 bytes, so half of it rounds down to 524291. The cut falls at an odd
    // position, and a resume point rounded to some block size would be noticed.
    std::string big = test::randomBytes((1 << 20) + 7, 3);
    int64_t half = static_cast<int64_t>(big.size() / 2);
    Answer cut;
    cut.cutAfter = half;
    // The same cut once with a declared length, where the missing bytes are evident, and once
    // without, where the early end shows only against the component's size.
    Answer cutUnbounded = cut;
    cutUnbounded.omitLength = true;
    for (const Answer& broken : {cut, cutUnbounded}) {
        TempDir dir;
        cache = dir / "cache";
        test::makeDirs(cache);
        // Resets the log so that each round ends with exactly two entries: the broken request and
        // the resumed one.
        server.clearRequests();
        Asset a = publish(big, broken);
        auto r = fetch(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text().rfind("download interrupted, retry to resume: ", 0), 0u) << r.error().text();
        EXPECT_FALSE(r.error().isCancellation());
        EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-NETWORK");
        // Every byte received before the break is on disk, and nothing else is.
        EXPECT_EQ(test::readFile(partialPath(a)), big.substr(0, static_cast<size_t>(half)));

        publish(big);
        auto again = fetch(a);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(test::readFile(*again), big);
        auto log = server.requests();
        ASSERT_EQ(log.size(), 2u);
        // The second request continues at the cut, "bytes=524291-".
        EXPECT_EQ(log[1].range, "bytes=" + std::to_string(half) + "-");
    }
}

// Starts this program as a download child for `a`; its output goes to `log`.
pid_t startDownloadChild(const std::string& cache, const Asset& a, const std::string& route, const std::string& log,
                         const std::string& idleMs = "") {
    // Newline-separated in the order that DownloadChild::SetUp reads. An empty idleMs leaves the
    // last line empty, which stands for the default limit.
    std::string job = cache + "\n" + a.URL + "\n" + a.SHA256 + "\n" + std::to_string(a.Size) + "\n" + route + "\n" + idleMs;
    // fork returns -1 on failure, and that value is passed on; callers check for a positive id
    // before they signal it, since kill treats negative ids as groups of processes.
    pid_t child = ::fork();
    if (child == 0) {
        // Standard output and standard error both go to this file, whose text the tests print when
        // the child did not behave as expected.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("ZORT_TEST_DOWNLOAD_CHILD", job.c_str(), 1);
        // Environments are set up only when some test is selected; the child never reaches it.
        ::execl("/proc/self/exe", "download-child", "--gtest_filter=Fetch.AProcessKilledMidTransferIsResumedFromWhatItWrote",
                static_cast<char*>(nullptr));
        // Reached only if exec failed. _Exit keeps this copy of the test process from running the
        // parent's exit handlers.
        std::_Exit(127);
    }
    return child;
}

// Polls until the file at `path` has at least `size` bytes (false after 30 s).
bool waitForSize(const std::string& path, int64_t size) {
    // A steady clock, so that an adjustment of the system time neither shortens nor extends the
    // wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fileSize(path) < size && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Measures once more after the loop, so a file that reached its size just at the deadline
    // still counts.
    return fileSize(path) >= size;
}

TEST_F(Fetch, AProcessKilledMidTransferIsResumedFromWhatItWrote) {
    std::string big = test::randomBytes(3 << 20, 4);
    // 1048576 + 12345 = 1060921 bytes, a point that lies on no round boundary.
    const int64_t reached = (1 << 20) + 12345;
    // The server pauses for 60 s and waitForSize gives up after 30 s, so the signal arrives while
    // the transfer hangs at this point.
    Asset a = publish(big, pausingAfter(reached, 60000));

    std::string childLog = tmp / "child.log";
    pid_t child = startDownloadChild(cache, a, server.route(), childLog);
    ASSERT_GT(child, 0);
    waitForSize(partialPath(a), reached);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Confirms that the signal ended the child. Had it finished or failed by itself, the partial
    // would say nothing about a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself:\n" << test::readFile(childLog);
    // SIGKILL cannot be caught, so the child had no chance to save anything at the end. The exact
    // size shows that received bytes had been written to the file as they came.
    ASSERT_EQ(fileSize(partialPath(a)), reached) << test::readFile(childLog);

    publish(big);
    // Drops the child's own request from the log, so that the resumed one is the single entry.
    server.clearRequests();
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(*r), big);
    // 1060921 bytes are about 1.01 MiB, printed with one decimal as 1.0. The child's output went
    // to its log, so this is the first line of the resumed call.
    EXPECT_EQ(lines().front(), "Продолжаю с 1.0 МиБ. Подключение к источнику…");
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, "bytes=" + std::to_string(reached) + "-");
}

TEST_F(Fetch, ABodyStalledPastTheIdleLimitIsCancelled) {
    // The pause of 30 s is far longer than the idle limit of 1 s set below, so the limit ends the
    // transfer and not the server.
    Asset a = publish(content, pausingAfter(250, 30000));
    FetchOptions o = options();
    o.idleLimit = std::chrono::milliseconds(1000);
    auto r = fetch(a, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download interrupted, retry to resume: request cancelled: no data within the idle limit; "
                                "the cache keeps data received earlier");
    // The outer error speaks of an interrupted download, and the cancellation is carried in its
    // cause. The install code follows the cause and is the one for a cancelled request, not for a
    // network failure.
    ASSERT_TRUE(r.error().cause().has_value());
    EXPECT_TRUE(r.error().cause()->isCancellation());
    EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-CANCELLED");
    EXPECT_EQ(test::readFile(partialPath(a)), content.substr(0, 250));
}

TEST_F(Fetch, TimeStoppedIsNotIdleTime) {
    // The child is stopped (as by Ctrl+Z) longer than its idle limit while the server pauses;
    // after it continues, the server's data comes well within a limit counted afresh.
    std::string big = test::randomBytes(3 << 20, 6);
    const int64_t reached = (1 << 20) + 777;
    // The figures depend on each other. The 3000 ms stop exceeds the 2000 ms idle limit, so
    // counting it would end the download. The pause lasts 3800 ms, so about 800 ms of it remain
    // after the child continues, well below a limit that starts anew.
    Asset a = publish(big, pausingAfter(reached, 3800));

    std::string childLog = tmp / "child.log";
    pid_t child = startDownloadChild(cache, a, server.route(), childLog, "2000");
    ASSERT_GT(child, 0);
    bool reachedPause = waitForSize(partialPath(a), reached);
    ::kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ::kill(child, SIGCONT);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been continued and reaped, so a failure here leaves no
    // stopped process behind.
    ASSERT_TRUE(reachedPause) << test::readFile(childLog);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(childLog);
    EXPECT_EQ(test::sha256Hex(test::readFile(cachedPath(a))), a.SHA256);
}

TEST_F(Fetch, DataKeepsTheIdleTimerFromFiring) {
    // Eight pauses, each far shorter than the idle limit, add up to more than it.
    std::string big = test::randomBytes(9000, 5);
    Answer slow = Answer::serving(big);
    // 9000 bytes in steps of 1000 with 300 ms between them make 2400 ms of pauses in total, more
    // than the 1500 ms limit. The download can succeed only if arriving data restarts the timer.
    slow.trickleEvery = 1000;
    slow.trickleMs = 300;
    Asset a = publish(big, slow);
    FetchOptions o = options();
    o.idleLimit = std::chrono::milliseconds(1500);
    auto r = fetch(a, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(*r), big);
}

TEST_F(Fetch, ASourceThatPreparesTheFileLongerThanTheIdleLimitIsWaitedFor) {
    // A scanning proxy answers only once it has fetched and checked the whole file.
    Answer scanned = Answer::serving(content);
    // 2500 ms lies between the two limits below: past the idle limit of 1000 ms and within the
    // headers limit of 8000 ms. It passes only if the wait for headers is governed by its own
    // limit.
    scanned.stallBeforeHeadersMs = 2500;
    Asset a = publish(content, scanned);
    FetchOptions o = options();
    o.idleLimit = std::chrono::milliseconds(1000);
    o.headersLimit = std::chrono::milliseconds(8000);
    auto r = fetch(a, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(*r), content);
    auto l = lines();
    // Guards the two indexed reads below. The notice must come second, while the wait is still
    // going on, and its 8 seconds are the headers limit set above.
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "Подключение к источнику…");
    EXPECT_EQ(l[1], "Источник готовит файл (так бывает, когда сеть проверяет загрузку целиком). Жду ответа до 8 с.");
}

TEST_F(Fetch, NoResponseHeadersWithinTheHeadersLimitIsAConnectionFailure) {
    Answer silent;
    silent.stallBeforeHeadersMs = 30000;
    Asset a = publish(content, silent);
    FetchOptions o = options();
    // The idle limit is deliberately the shorter one. If it governed this phase, the call would
    // fail after about 500 ms and the check on the elapsed time would catch it.
    o.idleLimit = std::chrono::milliseconds(500);
    o.headersLimit = std::chrono::milliseconds(2000);
    auto started = std::chrono::steady_clock::now();
    auto r = fetch(a, o);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("download connection failed: no response within the headers limit (2 s); ", 0), 0u)
        << r.error().text();
    EXPECT_GE(took, std::chrono::milliseconds(2000)) << "the body's idle limit does not apply to the wait for headers";
    EXPECT_FALSE(r.error().isCancellation());
    EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-NETWORK");
    EXPECT_FALSE(test::exists(partialPath(a)));
}

TEST_F(Fetch, TheWholeRequestLimitCutsABodyWithoutCancelling) {
    Asset a = publish(content, pausingAfter(250, 30000));
    FetchOptions o = options();
    // Bounds the request as a whole. Unlike the idle limit, its expiry is reported as an
    // interruption and not as a cancellation, but the 250 bytes received stay on disk in the same
    // way.
    o.wholeLimit = std::chrono::milliseconds(2500);
    auto r = fetch(a, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("download interrupted, retry to resume: ", 0), 0u) << r.error().text();
    EXPECT_FALSE(r.error().isCancellation());
    EXPECT_EQ(test::readFile(partialPath(a)), content.substr(0, 250));
}

// Redirects r0 -> r1 -> ... -> r(n-1) -> the component, alternating absolute and relative
// locations and the five redirect statuses.
void chain(HttpsServer& server, const Asset& a, int n) {
    const int statuses[] = {301, 302, 303, 307, 308};
    for (int i = 0; i < n; ++i) {
        // The last hop leads to the component itself. For n = 2, r0 points to r1 and r1 to the
        // digest path.
        std::string next = i + 1 < n ? blobs + "r" + std::to_string(i + 1) : blobs + a.SHA256 + ".zip";
        // Even hops get a full URL and odd hops keep the bare path, so both forms of Location are
        // resolved within one chain.
        if (i % 2 == 0) next = "https://release.zort.test" + next;
        server.answer(blobs + "r" + std::to_string(i), Answer::redirect(next, statuses[i % 5]));
    }
}

TEST_F(Fetch, FiveRedirectsAreFollowedWithTheSameHeaders) {
    Asset a = publish(content);
    chain(server, a, 5);
    // Only the starting URL changes. The digest stays, so the cached and partial paths are still
    // those of the component.
    a.URL = "https://release.zort.test" + blobs + "r0";
    test::writeFile(partialPath(a), content.substr(0, 100), 0600);
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(*r), content);
    auto log = server.requests();
    // Five redirects and the component itself make six requests. The loop checks that range and
    // coding were repeated on each hop; a lost range at the end would fetch the whole component
    // instead of the rest.
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].target, i < 5 ? blobs + "r" + std::to_string(i) : blobs + a.SHA256 + ".zip");
        EXPECT_EQ(log[i].range, "bytes=100-") << i;
        EXPECT_EQ(log[i].acceptEncoding, "identity") << i;
    }
}

TEST_F(Fetch, ASixthRedirectIsRefused) {
    Asset a = publish(content);
    chain(server, a, 6);
    a.URL = "https://release.zort.test" + blobs + "r0";
    auto r = fetch(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download connection failed: unapproved download redirect; no proxy (system settings: direct)");
    // r0 to r5 are each requested once. The answer of r5 is the sixth redirect, and the component
    // behind it is not asked for.
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_FALSE(test::exists(partialPath(a)));
}

TEST_F(Fetch, ARedirectOutsideTheOriginPolicyIsRefusedBeforeItIsFollowed) {
    // One departure from the policy per entry: another host, plain HTTP, another port, a path
    // outside the release folder, user information in the URL, the registry host for a component
    // that is no model, a scheme-relative URL to another host, and a host with an unclosed
    // bracket.
    for (std::string to : std::vector<std::string>{"https://evil.zort.test" + blobs + "x.zip", "http://release.zort.test" + blobs + "x.zip",
                           "https://release.zort.test:8443" + blobs + "x.zip", "https://release.zort.test/other/x.zip",
                           "https://u@release.zort.test" + blobs + "x.zip", "https://registry.zort.test/x",
                           "//evil.zort.test" + blobs + "x.zip", "https://[release.zort.test" + blobs + "x.zip"}) {
        server.clearRequests();
        Asset a = publish(content, Answer::redirect(to));
        // The component is really available at these paths on the local server, so following such
        // a redirect could succeed. The refusal therefore has to come from the policy and not from
        // a missing file.
        server.answer(blobs + "x.zip", Answer::serving(content));
        server.answer("/other/x.zip", Answer::serving(content));
        auto r = fetch(a);
        ASSERT_FALSE(r) << to;
        EXPECT_EQ(r.error().text(), "download connection failed: unapproved download redirect; no proxy (system settings: "
                                    "direct)")
            << to;
        // The one request is the original; the redirect target was not contacted.
        EXPECT_EQ(server.requests().size(), 1u) << to;
    }
}

TEST_F(Fetch, AModelMayMoveFromTheRegistryToObjectStorageButNotToTheReleaseHost) {
    Asset a = publish(content);
    // The kind decides which hosts are acceptable: the same asset as a shell component would not
    // be allowed to start at the registry.
    a.Kind = "model";
    server.answer("/org/model/resolve/w.bin", Answer::redirect("https://bucket-7.storage.zort.test/blobs/" + a.SHA256));
    server.answer("/blobs/" + a.SHA256, Answer::serving(content));
    a.URL = "https://registry.zort.test/org/model/resolve/w.bin";
    auto r = fetch(a);
    ASSERT_TRUE(r) << r.error().text();
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].host, "bucket-7.storage.zort.test");

    server.clearRequests();
    ::unlink(r->c_str());
    // The cached model was deleted just before, since a valid cached file would be returned
    // without any request and this redirect would not be reached.
    server.answer("/org/model/resolve/w.bin", Answer::redirect("https://release.zort.test" + blobs + a.SHA256 + ".zip"));
    auto refused = fetch(a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "download connection failed: unapproved download redirect; no proxy (system "
                                      "settings: direct)");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Fetch, AnyOtherStatusIsAnUnexpectedResponse) {
    // 302 is among them because it comes here without a location to follow, so it is treated as a
    // final status like the others.
    for (int status : {404, 500, 302, 204}) {
        Asset a = publish(content, Answer::withStatus(status, "no"));
        auto r = fetch(a);
        ASSERT_FALSE(r) << status;
        EXPECT_EQ(r.error().text(), "unexpected response (" + std::to_string(status) + ")");
        EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-HTTP");
        EXPECT_FALSE(test::exists(partialPath(a)));
    }
}

TEST_F(Fetch, AnUntrustedCertificateIsAConnectionFailureThatSaysSo) {
    HttpsServer::Options untrusted;
    untrusted.trusted = false;
    HttpsServer stranger(untrusted);
    Asset a = publish(content);
    stranger.answer(blobs + a.SHA256 + ".zip", Answer::serving(content));
    FetchOptions o;
    // Sends the release host name to the second server, whose certificate the test CA does not
    // vouch for.
    o.connectTo = {stranger.route()};
    auto r = fetch(a, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download connection failed: certificate not trusted: SSL certificate problem: "
                                "self-signed certificate; no proxy (system settings: direct)");
    // The TLS handshake fails before any HTTP is sent, so the server sees no request, and no URL
    // or header reaches it.
    EXPECT_TRUE(stranger.requests().empty());
    EXPECT_FALSE(test::exists(partialPath(a)));
}

TEST_F(Fetch, AConnectionFailureSaysTheCacheKeepsDataOnlyWhenItDoes) {
    HttpsServer::Options untrusted;
    untrusted.trusted = false;
    HttpsServer stranger(untrusted);
    FetchOptions o;
    o.connectTo = {stranger.route()};
    // The three states of the cache before the failure: empty, a partial of this component, and a
    // finished file of some other one.
    enum Kept { Nothing, Partial, VerifiedFile };
    for (Kept kept : {Nothing, Partial, VerifiedFile}) {
        SCOPED_TRACE(kept);
        TempDir dir;
        cache = dir / "cache";
        test::makeDirs(cache);
        Asset a = publish(content);
        if (kept == Partial) test::writeFile(partialPath(a), content.substr(0, 100), 0600);
        // The name has the 64 characters of a SHA-256 digest, as a finished component would. It
        // belongs to a different asset, so this fetch still has to connect and fail.
        if (kept == VerifiedFile) test::writeFile(cache + "/" + std::string(64, 'a'), "an earlier component", 0600);
        auto r = fetch(a, o);
        ASSERT_FALSE(r);
        std::string guide = installGuide(r.error(), "help@zort.test");
        // With anything kept, the sentence must be the very end of the guide, which is why its
        // position is compared with the total size minus its length. With an empty cache it must
        // not occur at all.
        EXPECT_EQ(guide.find("Ранее полученные данные останутся в кэше."), kept == Nothing ? std::string::npos : guide.size() - std::string("Ранее полученные данные останутся в кэше.").size())
            << guide;
    }
}

TEST_F(Fetch, AnOptionLibcurlRefusesFailsTheDownloadBeforeAnyRequest) {
    Asset a = publish(content);
    FetchOptions o = options();
    // An option number no libcurl knows, inside the range of the option type.
    o.extraOptions = {{static_cast<CURLoption>(9999), 1L}};
    auto r = fetch(a, o);
    ASSERT_FALSE(r);
    // The refusal is reported with the option number and libcurl's own text, and the download does
    // not go on with the option silently left out.
    EXPECT_EQ(r.error().text(), "libcurl refused option 9999: An unknown option was passed in to libcurl");
    EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-UNEXPECTED");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(test::exists(partialPath(a)));
}

TEST_F(Fetch, ADownloadThatDoesNotVerifyKeepsItsPartialForTheNextCallToReplace) {
    // Another seed but the same 500 bytes in length, so every check on sizes passes and the
    // mismatch shows up only in the digest.
    std::string other = test::randomBytes(500, 9);
    Asset a = publish(content);
    server.answer(blobs + a.SHA256 + ".zip", Answer::serving(other));
    auto r = fetch(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download digest mismatch: " + partialPath(a));
    EXPECT_EQ(installErrorCode(r.error()), "ZORT-INSTALL-INTEGRITY");
    EXPECT_EQ(test::readFile(partialPath(a)), other);
    EXPECT_FALSE(test::exists(cachedPath(a)));

    // The kept file is a full-length partial that fails its check, so the second call discards it
    // and downloads the component anew from the repaired source.
    publish(content);
    auto again = fetch(a);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(test::readFile(*again), content);
}

TEST_F(Fetch, AnInvalidAssetOrOriginIsRefusedBeforeAnyRequest) {
    Asset good = publish(content);
    struct Case {
        Asset asset;
        std::string error;
    };
    // Each case copies the valid asset and spoils one property, so the error can be put down to
    // that change alone.
    auto with = [&](auto change) {
        Asset a = good;
        change(a);
        return a;
    };
    for (const Case& c : {
             // The first four break the asset itself: a capital letter in the digest, a digest of
             // 63 characters, a size of zero and a negative size. The others break the match
             // between kind and origin, including a model that points at the release host.
             Case{with([](Asset& a) { a.SHA256[0] = 'A'; }), "invalid asset"},
             Case{with([](Asset& a) { a.SHA256.pop_back(); }), "invalid asset"},
             Case{with([](Asset& a) { a.Size = 0; }), "invalid asset"},
             Case{with([](Asset& a) { a.Size = -500; }), "invalid asset"},
             Case{with([](Asset& a) { a.URL = "https://evil.zort.test" + blobs + a.SHA256 + ".zip"; }), "invalid download origin"},
             Case{with([](Asset& a) { a.URL = "http://release.zort.test" + blobs + a.SHA256 + ".zip"; }), "invalid download origin"},
             Case{with([](Asset& a) { a.Kind = "model"; }), "invalid download origin"},
             Case{with([](Asset& a) { a.URL = "not a url"; }), "invalid download origin"},
         }) {
        auto r = fetch(c.asset);
        EXPECT_FALSE(r) << c.error;
        if (!r) { EXPECT_EQ(r.error().text(), c.error); }
    }
    // Checked once after the loop: none of the cases may have reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetch, TakesTheProxyFromTheEnvironment) {
    test::ConnectProxy proxy(server.address(), server.port());
    Asset a = publish(content);
    // The lambda limits the proxy variable to this one fetch, and the result outlives it.
    auto r = [&] {
        test::ScopedEnv viaProxy("https_proxy", proxy.url());
        // No route is given here, unlike in options(). The connection can reach the local server
        // only through the proxy, which forwards to it.
        return fetch(a, FetchOptions{});
    }();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(test::readFile(*r), content);
    // The proxy is asked for the release host by name on port 443, so the name is not resolved on
    // this side.
    EXPECT_EQ(proxy.connects(), std::vector<std::string>{"release.zort.test:443"});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].host, "release.zort.test");
}

TEST_F(Fetch, TakesTheTrustStoreFromSSL_CERT_DIR) {
    // A hashed folder holding only the test CA, and no SSL_CERT_FILE: the build-time bundle
    // does not know the CA, so only the folder can make the server trusted.
    std::string certs = tmp / "certs";
    test::makeDirs(certs);
    test::writeFile(certs + "/zort-test-ca.pem", test::readFile(test::TestPki::get().caFile));
    // OpenSSL finds certificates in a folder by file names derived from the subject's hash. Rehash
    // creates those names; the .pem file alone would not be found.
    ASSERT_EQ(test::run({"openssl", "rehash", certs}).status, 0);
    Asset a = publish(content);
    test::ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
    // This attempt has to come first. After a successful fetch the cached file would satisfy the
    // call without a connection, and the missing trust would go unnoticed.
    auto untrusted = fetch(a);
    // SSL_CERT_DIR is set for this call only, while SSL_CERT_FILE stays unset for both, so the
    // folder is the single difference between the two attempts.
    auto trusted = [&] {
        test::ScopedEnv folder("SSL_CERT_DIR", certs);
        return fetch(a);
    }();
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().text(), "download connection failed: certificate not trusted: SSL certificate problem: "
                                        "unable to get local issuer certificate; no proxy (system settings: direct)");
    ASSERT_TRUE(trusted) << trusted.error().text();
    EXPECT_EQ(test::readFile(*trusted), content);
}

}  // namespace
}  // namespace zort
