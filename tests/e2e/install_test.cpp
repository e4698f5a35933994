// Installations from nothing, and the refusals that come before anything is installed.
#include <algorithm>
#include <set>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"
#include "support/installs.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

// The exact text of install.lock, newline included. It is 48 bytes long, which is the size the
// fresh installation test checks separately.
const char* const marker = "Zort tester: installer session is OS-managed v2\n";

// The free space is the machine's; everything else on the console is fixed by the release.
std::vector<std::string> withoutFreeSpace(std::vector<std::string> lines) {
    // Only a line that also ends in a full stop is replaced, so a damaged line keeps its text and
    // fails the comparison. The replacement must equal the line in phaseOne().
    for (auto& l : lines)
        if (l.rfind("Сейчас свободно: ", 0) == 0 && l.back() == '.') l = "Сейчас свободно: …";
    return lines;
}

// The opening lines shared by runs that reach the first phase, whether or not they go on. The
// total agrees with the four components listed later: 199 KiB, 1.4, 3.0 and 5.0 MiB come to about
// 9.6 MiB.
std::vector<std::string> phaseOne(int edition) {
    return {"ЗОРТ  /  Установка тестовой версии · редакция " + std::to_string(edition),
            "",
            "1 / 3   Подготовка",
            "Первая загрузка: 9.6 МиБ · 4 компонента. Уже загруженные файлы будут проверены на диске.",
            "Для чистой установки рекомендуем 64.0 МиБ свободного места на диске.",
            "Сейчас свободно: …",
            "Во время загрузки Ctrl+C остановит установщик. Чтобы продолжить, откройте его снова."};
}

// Drops order and repeats, for checks where the number of tunnels to a host does not matter.
std::set<std::string> namesOf(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST_F(WholeRun, FreshInstallationDownloadsVerifiesAndLinksEveryComponent) {
    auto r = run("first", {"--no-reveal"});
    EXPECT_EQ(r.status, 0);
    // An empty error output means a successful run writes no part of the failure report.
    EXPECT_EQ(r.err, "");

    std::vector<std::string> expected = phaseOne(8);
    std::vector<std::string> fetched = {"Подключение к источнику…", "Проверка SHA-256 на диске…", "Файл проверен."};
    expected.insert(expected.end(), {"", "2 / 3   Получение компонентов"});
    // Each component contributes five lines: a blank, its header and the three in `fetched`. The
    // order of the headers is the plan's order.
    for (const char* header : {"1 из 4   Приложение Зорт   ·   199 КиБ", "2 из 4   Движок локального ИИ   ·   1.4 МиБ",
                               "3 из 4   Быстрая языковая модель · Qwen3.5-4B Q4_K_M   ·   3.0 МиБ",
                               "4 из 4   Поиск по документам · nomic-embed-text v1.5   ·   5.0 МиБ"}) {
        expected.insert(expected.end(), {"", header});
        expected.insert(expected.end(), fetched.begin(), fetched.end());
    }
    // The two archives have an unpacking line with their file count, while the two models have
    // just their title, as they are linked from the cache and not unpacked.
    expected.insert(expected.end(), {"", "3 / 3   Установка на компьютер", "Приложение Зорт", "Распаковка: файл 1 из 22",
                                     "Движок локального ИИ", "Распаковка: файл 1 из 6",
                                     "Быстрая языковая модель · Qwen3.5-4B Q4_K_M",
                                     "Поиск по документам · nomic-embed-text v1.5",
                                     "Проверка подписи приложения macOS…", "", "Зорт установлен.",
                                     "Откройте Зорт.app в этой папке:", home.product});
    // The whole journal is compared for equality, so an extra, missing or moved line fails, unlike
    // with inOrder().
    EXPECT_EQ(withoutFreeSpace(journalLines(r.out)), expected) << r.out;
    // Searched in the raw output because journalLines() drops the progress lines. The newline in
    // each text requires the finished bar to end its line.
    for (const char* done : {"Загрузка [==========] 100%  199 КиБ / 199 КиБ\n",
                             "Загрузка [==========] 100%  1.4 МиБ / 1.4 МиБ\n",
                             "Загрузка [==========] 100%  3.0 МиБ / 3.0 МиБ\n",
                             "Загрузка [==========] 100%  5.0 МиБ / 5.0 МиБ\n"})
        EXPECT_NE(r.out.find(done), std::string::npos) << done;

    expectBuild(home.product, "build-1", plan1(), home.cache, false);
    EXPECT_EQ(namesIn(home.versions), std::set<std::string>{}) << "nothing but the product may remain of staging";
    // The exact set of names, so a leftover temporary file in the profile would fail too.
    EXPECT_EQ(namesIn(home.profile), (std::set<std::string>{"cache", "versions", "install.lock", "setup-session.lock"}));
    EXPECT_EQ(lstatOf(home.profile + "/install.lock").st_size, 48);
    EXPECT_EQ(readFile(home.profile + "/install.lock"), marker);
    for (const auto& folder : {home.profile, home.cache, home.versions})
        EXPECT_EQ(lstatOf(folder).st_mode & 07777, 0700u) << folder;
    for (const char* lock : {"/install.lock", "/setup-session.lock"})
        EXPECT_EQ(lstatOf(home.profile + lock).st_mode & 07777, 0600u) << lock;
    std::set<std::string> digests;
    for (const auto& a : plan1().Assets) digests.insert(a.SHA256);
    // Equality of the sets shows that each component is cached under its digest and that no
    // partial download stays beside them.
    EXPECT_EQ(namesIn(home.cache), digests);
    for (const auto& a : plan1().Assets) {
        EXPECT_EQ(readFile(home.cache + "/" + a.SHA256), readFile(servedFile(a)));
        EXPECT_EQ(lstatOf(home.cache + "/" + a.SHA256).st_mode & 07777, 0600u);
    }

    std::vector<std::string> asked;
    for (const auto& a : plan1().Assets) asked.push_back(urlPath(a));
    // log() appends the range to a request that has one, so equality with plain paths also
    // excludes resumed downloads and retries.
    EXPECT_EQ(server.log(), asked) << "one whole request per component, in plan order";
    auto requests = server.requests();
    // Fatal because the loop below indexes four requests.
    ASSERT_EQ(requests.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        // The first two components are the application and the engine, the last two the models,
        // which come from the registry's host.
        EXPECT_EQ(requests[k].host, k < 2 ? "release.zort.test" : "registry.zort.test");
        // "identity" asks for the bytes without a content coding, so what arrives is what the
        // plan's digests describe. A missing header becomes "" and fails.
        EXPECT_EQ(requests[k].acceptEncoding.value_or(""), "identity");
    }
    EXPECT_EQ(namesOf(server.connects()), (std::set<std::string>{"release.zort.test:443", "registry.zort.test:443"}));
}

TEST_F(WholeRun, SameBuildAgainIsAlreadyPresentAndNothingIsDownloaded) {
    ASSERT_NO_FATAL_FAILURE(installFirst());
    // Snapshots include inodes and modification times, so even rewriting a file with the same
    // bytes would show in the comparison at the end.
    const Tree product = snapshot(home.product), cache = snapshot(home.cache);

    auto quiet = run("first", {"--no-reveal"});
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(supportCode(quiet.err), "ZORT-INSTALL-ALREADY-PRESENT");
    EXPECT_EQ(details(quiet.err), "release already present; nothing overwritten");
    // rfind with position 0 succeeds only at the start of the text, so the report must open with
    // this message and nothing may be printed before it.
    EXPECT_EQ(quiet.err.rfind("Эта версия уже установлена. Откройте Зорт из указанной папки. Файлы не перезаписаны. \n"
                              "Код ошибки: ",
                              0),
              0u)
        << quiet.err;
    auto lines = journalLines(quiet.out);
    auto expected = phaseOne(8);
    // The journal goes from the first phase straight to the failure line: the second phase is not
    // announced.
    expected.insert(expected.end(), {"", "Установка не завершена."});
    EXPECT_EQ(withoutFreeSpace(lines), expected);

    // Without --no-reveal the run is interactive. The empty line accepts the installation prompt
    // and "q" leaves the closing menu; here the build already present ends in status 0, where the
    // quiet run gives 2.
    auto asked = run("first", {}, "\nq\n");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.err, "");
    lines = journalLines(asked.out);
    EXPECT_TRUE(inOrder(lines, {"Папка установки: " + home.product,
                                "Нажмите Enter для установки. Чтобы выйти без установки, введите Q.", "",
                                "Эта версия уже есть на компьютере. Ничего не перезаписано.",
                                "Откройте Зорт.app в этой папке:", home.product}));
    // Fatal because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Папка Зорт готова на рабочем столе. Enter: открыть Зорт    1: показать папку    Q: закончить");
    EXPECT_EQ(asked.out.find("2 / 3"), std::string::npos);

    // installFirst() cleared the records, so these two checks cover both the quiet and the
    // interactive run.
    EXPECT_EQ(server.log(), std::vector<std::string>{});
    EXPECT_EQ(server.connects(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(home.product), product);
    EXPECT_EQ(snapshot(home.cache), cache);
}

// What stands at the product folder's name, made before the run; `variant` is the engine run.
struct Occupant {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* variant;
    // A plain function pointer, which the captureless lambdas in the table convert to. `elsewhere`
    // is a path outside the home folder for the cases that need a link target.
    void (*make)(const Home& home, const std::string& elsewhere);
};
// Found by GoogleTest through argument lookup, so a failure shows the case's name instead of the
// struct's bytes.
void PrintTo(const Occupant& c, std::ostream* os) { *os << c.name; }

// The released bytes themselves, because a build is identified by the digest of this file: an
// installation made with them has that build's identity.
std::string identityText(const std::string& build) {
    return readFile(releaseDir() + "/" + build + "/shell/System/licensing/integrity.json");
}

// The two link cases point to installations with an acceptable identity, the same build for
// "first" and the previous one for "second". What sets them apart from a valid installation is
// that the product's name is a link.
const Occupant occupants[] = {
    {"EmptyFolder", "first", [](const Home& h, const std::string&) { makeDirs(h.product, 0755); }},
    {"File", "first", [](const Home& h, const std::string&) { writeFile(h.product, "мои заметки\n", 0644); }},
    {"FolderOfAnotherBuild", "first",
     [](const Home& h, const std::string&) { makeInstall(h.product, "{\"build\":\"someone else's\"}\n"); }},
    {"LinkToThisBuild", "first",
     [](const Home& h, const std::string& elsewhere) {
         makeInstall(elsewhere, identityText("build-1"));
         // ASSERT_EQ returns without a value on failure, which is allowed here because the makers
         // return void.
         ASSERT_EQ(::symlink(elsewhere.c_str(), h.product.c_str()), 0);
     }},
    {"LinkToThePreviousBuild", "second",
     [](const Home& h, const std::string& elsewhere) {
         makeInstall(elsewhere, identityText("build-1"));
         ASSERT_EQ(::symlink(elsewhere.c_str(), h.product.c_str()), 0);
     }},
};

class OccupiedName : public WholeRun, public ::testing::WithParamInterface<Occupant> {};

TEST_P(OccupiedName, IsRefusedBeforeAnyDownloadAndLeftAsItIs) {
    const std::string elsewhere = home.dir() / "elsewhere";
    GetParam().make(home, elsewhere);
    // The snapshot of the desktop holds a link's text and not what lies behind it, so the target
    // gets a snapshot of its own. In the cases that create no target both of its snapshots are
    // empty and equal.
    const Tree desktop = snapshot(home.desktop), target = snapshot(elsewhere);

    auto r = run(GetParam().variant, {"--no-reveal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-DESKTOP-OCCUPIED");
    EXPECT_EQ(details(r.err), "desktop name occupied; nothing overwritten: " + home.product);
    auto lines = journalLines(r.out);
    EXPECT_EQ(r.out.find("2 / 3"), std::string::npos);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Установка не завершена.");
    EXPECT_EQ(server.log(), std::vector<std::string>{});
    EXPECT_EQ(server.connects(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(home.desktop), desktop);
    EXPECT_EQ(snapshot(elsewhere), target);
    // The cache folder may exist by now, but nothing was put into it.
    EXPECT_EQ(namesIn(home.cache), std::set<std::string>{});
    EXPECT_EQ(namesIn(home.versions), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(WholeRun, OccupiedName, ::testing::ValuesIn(occupants),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs that download everything and then refuse what they staged.
struct Refusal {
    const char* name;
    const char* variant;
    // A function rather than a plan, so the plan is decoded when the test calls it. Decoding while
    // the table is initialised would end the program before any test if it threw.
    const Plan& (*plan)();
    const char* details;
    const char* code;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// The three variants fail after the downloads, each for its own reason, but two share the general
// support code, so the details line is what tells them apart.
const Refusal refusals[] = {
    {"FailingSignatureTool", "badsig", plan1, "macOS code signature verification failed", "ZORT-INSTALL-SIGNATURE"},
    {"ArchiveEntryClimbingOut", "hostile", hostilePlan, "invalid packaged path", "ZORT-INSTALL-UNEXPECTED"},
    {"PreviousBuildEqualToTheBuild", "samebuild", sameBuildPlan, "invalid previous build", "ZORT-INSTALL-UNEXPECTED"},
};

class StagedRefusal : public WholeRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StagedRefusal, RemovesStagingKeepsDownloadsAndCreatesNothingElse) {
    const Refusal& c = GetParam();
    // Gives the desktop something to lose: the later comparison then also shows that existing
    // files are untouched.
    writeFile(home.desktop + "/заметки.txt", "на рабочем столе\n");
    const Tree desktop = snapshot(home.desktop);

    auto r = run(c.variant, {"--no-reveal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(supportCode(r.err), c.code);
    EXPECT_EQ(details(r.err), c.details);
    auto lines = journalLines(r.out);
    EXPECT_TRUE(inOrder(lines, {"3 / 3   Установка на компьютер", "Приложение Зорт", "", "Установка не завершена."}));

    EXPECT_EQ(snapshot(home.desktop), desktop) << "the desktop is as it was";
    EXPECT_EQ(namesIn(home.versions), std::set<std::string>{}) << "staging removed, nothing beside it";
    // Lists every entry the home folder may hold afterwards. Parent folders are named one by one
    // because snapshot() has a key for each of them.
    std::set<std::string> expected = {"Desktop", "Desktop/заметки.txt", ".config", ".config/MIRN",
                                      ".config/MIRN/ZortTester", ".config/MIRN/ZortTester/distribution"};
    const std::string profile = ".config/MIRN/ZortTester/distribution/";
    for (const char* name : {"cache", "versions", "install.lock", "setup-session.lock"}) expected.insert(profile + name);
    std::vector<std::string> asked;
    for (const auto& a : c.plan().Assets) {
        expected.insert(profile + "cache/" + a.SHA256);
        // Reading the cached file back shows that the refusal left complete downloads, not just
        // files with the right names.
        EXPECT_EQ(readFile(home.cache + "/" + a.SHA256), readFile(servedFile(a))) << "download kept: " << a.Name;
        asked.push_back(urlPath(a));
    }
    std::set<std::string> found;
    for (const auto& [key, e] : snapshot(home.home))
        if (!key.empty()) found.insert(key);
    EXPECT_EQ(found, expected) << "nothing created anywhere else in the home folder";
    // The listing above covers the home folder, so a file written beside it would go unseen
    // without this check.
    EXPECT_FALSE(exists(home.dir() / "escaped.txt"));
    EXPECT_EQ(server.log(), asked);
}

INSTANTIATE_TEST_SUITE_P(WholeRun, StagedRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeRun, RunAfterAFailedSignatureCheckDownloadsNothing) {
    auto refused = run("badsig", {"--no-reveal"});
    ASSERT_EQ(refused.status, 2) << refused.out;
    // Forgets the downloads of the refused run, so the empty log below speaks for the second run
    // alone.
    server.clear();

    auto r = run("first", {"--no-reveal"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.log(), std::vector<std::string>{});
    auto lines = journalLines(r.out);
    // One line for each of the four components of the first plan: all are taken from the cache
    // after being checked again.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Уже на компьютере. Проверка пройдена."), 4);
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

TEST_F(WholeRun, CacheAndDesktopOnDifferentVolumesAreRefusedBeforeAnyRequest) {
    // The desktop gets a volume of its own only inside a private mount namespace, which
    // ends with the run: no mount outlives the test.
    auto opts = home.options(server);
    // After the script, "sh" becomes $0, the desktop $1 and the engine $2. Private propagation
    // keeps the mount from spreading to the test's own namespace. exec replaces the shell, so the
    // status is the engine's, and if the mount fails the engine does not start. The call is
    // qualified because WholeRun::run would be found first.
    auto r = test::run({"unshare", "-m", "--propagation", "private", "sh", "-c",
                   "mount -t tmpfs -o mode=0700 zort-desktop \"$1\" && exec \"$2\" --no-reveal", "sh", home.desktop,
                   engine("first")},
                  opts);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-DIFFERENT-VOLUMES");
    EXPECT_EQ(details(r.err), "installation folder and installer cache are on different volumes; nothing downloaded");
    // The first phase is still printed in full, and the refusal comes before the second one.
    auto expected = phaseOne(8);
    expected.insert(expected.end(), {"", "Установка не завершена."});
    auto lines = journalLines(r.out);
    // The free space shown is the desktop's own volume, whatever it is.
    EXPECT_EQ(withoutFreeSpace(lines), expected);
    EXPECT_EQ(server.log(), std::vector<std::string>{});
    EXPECT_EQ(server.connects(), std::vector<std::string>{});
    EXPECT_EQ(namesIn(home.cache), std::set<std::string>{});
    // Looks at the folder under the mount, since the test itself runs outside the private
    // namespace.
    EXPECT_EQ(namesIn(home.desktop), std::set<std::string>{});
    // The test's own mount table must not mention the desktop, which confirms that the volume
    // stayed inside the run's namespace.
    EXPECT_EQ(readFile("/proc/self/mountinfo").find(home.desktop), std::string::npos);
}

}  // namespace
}  // namespace zort::e2e
