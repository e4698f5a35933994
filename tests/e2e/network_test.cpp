// Whole runs through the networks people are on: a login page, a source that will not continue
// a prefix, a proxy that scans whole files, the failures before any answer, and the proxy the
// desktop is set to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "e2e/harness.hpp"
#include "support/fstools.hpp"

namespace zort::e2e {
namespace {

using namespace zort::test;

// A marker for the harness: paired with a name, it takes that variable out of the run's
// environment. Its first byte is a control character, so it cannot be mistaken for a proxy
// address.
const std::string unset = "\x01unset";
const std::string kept = " Ранее полученные данные останутся в кэше.";

// The first lines of a failure report: the guidance, then the support code.
std::string guidanceOf(const std::string& err) { return err.substr(0, err.find(" \nКод ошибки: ")); }

// A port on loopback that nothing listens on.
uint16_t closedPort() {
    // Binding with port 0 lets the kernel choose a free port, `getsockname` reads it back, and
    // closing the socket gives it up. As `listen` is never called, a connection to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Adds shared tools to the whole-run fixture: a ready-made partial of the last component, a run
// with a changed environment, and proxy settings read from the desktop's store in place of
// variables.
class NetworkRun : public WholeRun {
protected:
    const Asset& model = plan1().Assets[3];
    // Members are initialised in the order they are declared, so `model` has to stay above this
    // line.
    const std::string part = home.cache + "/" + model.SHA256 + ".part";
    const int64_t cut = 1048576 + 12345;

    // The partial file a run killed after `cut` bytes of the last component leaves.
    void leavePartial() {
        // The folder has to exist before the file is written. The content is a true prefix of the
        // served file, so appending the remaining bytes gives the right hash.
        makeDirs(home.cache, 0700);
        writeFile(part, readFile(servedFile(model)).substr(0, static_cast<size_t>(cut)), 0600);
    }

    // The environment of a run, with `changes` applied after the harness's own.
    RunResult runWith(const std::string& variant, const std::vector<std::pair<std::string, std::string>>& changes,
                      const std::vector<std::string>& wrapper = {}) {
        // The harness's variables are already in the options, so an entry added under the same
        // name must come later to take effect, as with `https_proxy`. The command is built in
        // order too: {"unshare", "--net"} goes in front of the engine and its argument.
        RunOptions o = home.options(server);
        for (const auto& c : changes) o.setEnv.push_back(c);
        std::vector<std::string> argv = wrapper;
        argv.push_back(engine(variant));
        argv.push_back("--no-reveal");
        return test::run(argv, o);
    }

    // The desktop's proxy settings, as GNOME keeps them, read through GSettings' key-file store.
    std::vector<std::pair<std::string, std::string>> desktopProxy(const std::string& settings) {
        // The file goes into the test's own home, and `GSETTINGS_BACKEND=keyfile` makes GSettings
        // read it instead of the desktop's live settings. `https_proxy` has to be removed because
        // a set variable is preferred to the desktop.
        writeFile(home.home + "/.config/glib-2.0/settings/keyfile", settings);
        return {{"https_proxy", unset}, {"DESKTOP_SESSION", "gnome"}, {"GSETTINGS_BACKEND", "keyfile"}};
    }
};

// Answers a resume with a page and status 200, first in chunks and then ended by closing the
// connection. Either way the run must fail, keep the partial as it was, and let the next run
// continue from the same byte.
TEST_F(NetworkRun, ALoginPageAnsweringAResumeLeavesThePartialForTheNextRunToResume) {
    const std::string page = "<!DOCTYPE html><html><head><title>Wi-Fi login</title></head><body>Sign in</body></html>";
    for (bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "to the connection's end");
        leavePartial();
        const std::string before = readFile(part);
        Answer portal = Answer::serving(page);
        // A captive portal sends its page from the beginning whatever range was asked for.
        // Appended after the 1060921 bytes already held, the page would spoil the prefix and the
        // finished file would fail its check.
        portal.ignoreRange = true;
        portal.chunked = chunked;
        // Neither form declares a length: chunked encoding has none, and the other omits the
        // header. So one expected text, with "no length declared", fits both passes.
        portal.omitLength = !chunked;
        portal.contentType = "text/html; charset=utf-8";
        server.answer(model, portal);

        auto refused = run("first", {"--no-reveal"});
        EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
        EXPECT_EQ(supportCode(refused.err), "ZORT-INSTALL-HTTP");
        EXPECT_EQ(details(refused.err), "unexpected response (200 to a resume request: text/html; charset=utf-8, no "
                                        "length declared; the component has " +
                                            std::to_string(model.Size) + " bytes); the cache keeps data received earlier");
        EXPECT_EQ(guidanceOf(refused.err),
                  "Вместо файла сеть прислала страницу: так бывает, когда для входа в сеть (например, в Wi-Fi) нужно "
                  "открыть страницу в браузере или когда правила сети не пропускают загрузку. Войдите в сеть в браузере "
                  "и заново откройте установщик." + kept);
        EXPECT_TRUE(readFile(part) == before) << "the partial is the same prefix, byte for byte";

        server.restore(model);
        server.clear();
        auto resumed = run("first", {"--no-reveal"});
        ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
        EXPECT_EQ(server.log(), std::vector<std::string>{urlPath(model) + " Range: bytes=" + std::to_string(cut) + "-"});
        expectBuild(home.product, "build-1", plan1(), home.cache, false);
        // The next case starts from the same partial again.
        std::filesystem::remove_all(home.product);
        ::unlink((home.cache + "/" + model.SHA256).c_str());
    }
}

// The opposite outcome to the login page: here the partial is removed. Kept, it would make the
// next run send the same range and risk the same refusal; without it the component is requested
// from its first byte.
TEST_F(NetworkRun, A416ToAResumeRemovesThePartialAndTheNextRunCompletes) {
    leavePartial();
    server.answer(model, Answer::withStatus(416));
    auto refused = run("first", {"--no-reveal"});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_EQ(supportCode(refused.err), "ZORT-INSTALL-HTTP");
    EXPECT_EQ(details(refused.err), "unexpected response (416 to a resume request from " + std::to_string(cut) +
                                        " bytes; the partial file was removed, the next run starts this component afresh)");
    EXPECT_EQ(guidanceOf(refused.err), "Источник не смог продолжить прерванную загрузку, и её неполная копия удалена. "
                                       "Заново откройте установщик: этот компонент будет получен с начала.");
    EXPECT_TRUE(inOrder(journalLines(refused.out),
                        {"Продолжаю с 1.0 МиБ. Подключение к источнику…",
                         "Источник не продолжил загрузку с 1.0 МиБ. Неполная копия удалена: следующий запуск получит "
                         "этот компонент заново."}));
    EXPECT_FALSE(exists(part));

    server.restore(model);
    server.clear();
    auto again = run("first", {"--no-reveal"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(server.log(), std::vector<std::string>{urlPath(model)}) << "afresh, without a range";
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

TEST_F(NetworkRun, AProxyThatScansTheWholeFileBeforeAnsweringIsWaitedFor) {
    // The engine variant waits ZORT_E2E_SHORT_HEADERS seconds for headers and ZORT_E2E_SHORT_IDLE
    // for data: the source answers between the two.
    static_assert(ZORT_E2E_SHORT_IDLE * 2 < ZORT_E2E_SHORT_HEADERS);
    Answer scanning;
    // Twice the data limit, in milliseconds, and by the assertion above still less than the
    // headers limit. If the data limit already ran before the headers, this run would fail. With
    // limits of 2 and 10 seconds, say, the answer would come after 4.
    scanning.stallBeforeHeadersMs = ZORT_E2E_SHORT_IDLE * 2 * 1000;
    server.answer(model, scanning);
    auto r = run("shortheaders", {"--no-reveal"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(inOrder(journalLines(r.out), {"4 из 4   Поиск по документам · nomic-embed-text v1.5   ·   5.0 МиБ",
                                              "Подключение к источнику…",
                                              "Источник готовит файл (так бывает, когда сеть проверяет загрузку "
                                              "целиком). Жду ответа до " +
                                                  std::to_string(ZORT_E2E_SHORT_HEADERS) + " с.",
                                              "Файл проверен."}));
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

TEST_F(NetworkRun, AProxyThatNeverAnswersIsLeftAtTheHeadersLimit) {
    Answer silent;
    // The source would answer 30 seconds after the limit, so the run can end with this report only
    // by applying the limit itself. The failure counts as a network one, not as an unexpected
    // response.
    silent.stallBeforeHeadersMs = (ZORT_E2E_SHORT_HEADERS + 30) * 1000;
    server.answer(model, silent);
    auto r = run("shortheaders", {"--no-reveal"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-NETWORK");
    EXPECT_EQ(details(r.err), "download connection failed: no response within the headers limit (" +
                                  std::to_string(ZORT_E2E_SHORT_HEADERS) + " s); proxy " + server.proxyUrl() +
                                  " from https_proxy; the cache keeps data received earlier");
    EXPECT_EQ(guidanceOf(r.err), "Загрузка не завершена. Проверьте соединение и заново откройте установщик." + kept);
}

// Runs one table of causes and checks for each that the user's guidance, the support code and the
// technical details fit together. Several causes share a guidance, while the details tell them
// apart.
TEST_F(NetworkRun, EachConnectionStageCauseGetsItsGuidanceAndItsDetails) {
    const std::string proxy = server.proxyUrl();
    const std::string refusedProxy = "http://127.0.0.1:" + std::to_string(closedPort());
    const std::string certificate =
        "Сертификат сервера загрузки не признан доверенным. Так бывает в сети, которая проверяет HTTPS-соединения "
        "(например, прокси компании): попросите администратора сети пропустить загрузку или установите сертификат "
        "компании, затем заново откройте установщик.";
    const std::string trustStore =
        "Не читается хранилище сертификатов, заданное переменной SSL_CERT_FILE или SSL_CERT_DIR. Исправьте путь или "
        "уберите переменную и заново откройте установщик.";
    const std::string login =
        "Прокси-сервер сети требует вход по имени и паролю. Спросите администратора сети, как пропустить загрузку, или "
        "укажите имя и пароль в адресе прокси (https_proxy=http://имя:пароль@адрес:порт), затем заново откройте "
        "установщик.";
    const std::string name =
        "Не удалось найти по имени сервер загрузки или прокси-сервер. Проверьте подключение к интернету и адрес прокси "
        "в настройках сети, затем заново откройте установщик.";
    const std::string network = "Загрузка не завершена. Проверьте соединение и заново откройте установщик.";
    const std::string missingCa = home.dir() / "no-such-ca.pem";
    // A network namespace of the run's own, with no way out: names resolve nowhere.
    const std::vector<std::string> isolated = {"unshare", "--net"};
    // `env` and `wrapper` go to `runWith`, and `connectAnswer` is the raw reply the proxy gives to
    // CONNECT. `details` is either the whole text or just its start; the loop tells which by
    // looking for a proxy part in it.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string connectAnswer;
        std::vector<std::string> wrapper;
        bool cached;  // the first component is already in the cache
        std::string guidance;
        std::string details;
    };
    // The first two rows differ only in `cached`, and with it in `kept` and the closing words
    // about the cache. Both rows with `isolated` resolve no names: with a proxy set its own name
    // fails, without one the release host's does. The rows with a raw reply fail at the tunnel,
    // before any component can be requested.
    const std::vector<Case> cases = {
        {"inspecting proxy whose CA is not installed", {{"SSL_CERT_FILE", TestPki::get().strangerCertFile}}, "", {},
         false, certificate,
         "download connection failed: certificate not trusted: SSL certificate problem: unable to get local issuer "
         "certificate; proxy " + proxy + " from https_proxy"},
        {"the same with a component kept", {{"SSL_CERT_FILE", TestPki::get().strangerCertFile}}, "", {}, true,
         certificate + kept,
         "download connection failed: certificate not trusted: SSL certificate problem: unable to get local issuer "
         "certificate; proxy " + proxy + " from https_proxy; the cache keeps data received earlier"},
        {"SSL_CERT_FILE naming no file", {{"SSL_CERT_FILE", missingCa}}, "", {}, false, trustStore,
         "download connection failed: trust store unreadable: error setting certificate file: " + missingCa +
             "; proxy " + proxy + " from https_proxy"},
        {"proxy asking for a login", {},
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
         "Content-Length: 0\r\n\r\n",
         {}, false, login,
         "download connection failed: proxy asks for a login (407): CONNECT tunnel failed, response 407; proxy " +
             proxy + " from https_proxy"},
        {"proxy whose name does not resolve", {{"https_proxy", "http://proxy.zort.test:3128"}}, "", isolated, false,
         name,
         "download connection failed: proxy name not found: Could not resolve proxy: proxy.zort.test; proxy "
         "http://proxy.zort.test:3128 from https_proxy"},
        {"release host that does not resolve", {{"https_proxy", unset}}, "", isolated, false, name,
         "download connection failed: host name not found: Could not resolve host: release.zort.test; no proxy "
         "(system settings: direct)"},
        {"proxy refusing connections", {{"https_proxy", refusedProxy}}, "", {}, false, network,
         "download connection failed: no connection: Failed to connect to 127.0.0.1 port " +
             refusedProxy.substr(refusedProxy.rfind(':') + 1)},
        {"proxy failing upstream", {}, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", {}, false, network,
         "download connection failed: proxy refused the tunnel (502): CONNECT tunnel failed, response 502; proxy " +
             proxy + " from https_proxy"},
        {"proxy redirecting to its portal", {},
         "HTTP/1.1 302 Found\r\nLocation: http://portal.zort.test/login\r\nContent-Length: 0\r\n\r\n", {}, false,
         network,
         "download connection failed: proxy refused the tunnel (302): CONNECT tunnel failed, response 302; proxy " +
             proxy + " from https_proxy"},
        {"proxy sending a page into the tunnel", {},
         "HTTP/1.1 200 Connection established\r\n\r\n<!DOCTYPE html><html><body>Blocked</body></html>", {}, false,
         network, "download connection failed: TLS handshake failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is removed before each row, so that `cached` alone decides whether the report
        // may speak of data received earlier.
        std::filesystem::remove_all(home.cache);
        if (c.cached) {
            makeDirs(home.cache, 0700);
            const Asset& first = plan1().Assets[0];
            writeFile(home.cache + "/" + first.SHA256, readFile(servedFile(first)), 0600);
        }
        // Set on every pass, including rows without a reply of their own, so the previous row's
        // answer does not carry over.
        server.answerConnectWith(c.connectAnswer);
        auto started = std::chrono::steady_clock::now();
        auto r = runWith("first", c.env, c.wrapper);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(supportCode(r.err), "ZORT-INSTALL-NETWORK");
        EXPECT_EQ(guidanceOf(r.err), c.guidance);
        // libcurl's own words after a refused connection or a broken handshake vary with its
        // version and timing: those two cases hold their start, the others the whole text.
        const std::string d = details(r.err);
        // Whether the expected text names a proxy decides the comparison. The TLS handshake row
        // does not, so it is matched as a beginning; the 407 row does and must match in full. A
        // new row that includes the proxy part has to give the complete text.
        if (c.details.find("; proxy ") != std::string::npos || c.details.find("; no proxy ") != std::string::npos) {
            EXPECT_EQ(d, c.details);
        } else {
            EXPECT_EQ(d.rfind(c.details, 0), 0u) << d;
            EXPECT_NE(d.find("; proxy "), std::string::npos) << d;
        }
        EXPECT_LT(took, std::chrono::seconds(20)) << "every cause ends the run at once";
        EXPECT_FALSE(exists(home.product));
    }
}

TEST_F(NetworkRun, TheProxyComesFromTheDesktopSettingWhenNoVariableIsSet) {
    auto env = desktopProxy("[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" +
                            server.proxyUrl().substr(server.proxyUrl().rfind(':') + 1) + "\n");
    auto r = runWith("first", env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // One tunnel per component, in order: the first two go to the release host, the last two to
    // the registry.
    EXPECT_EQ(server.connects(), (std::vector<std::string>{"release.zort.test:443", "release.zort.test:443",
                                                           "registry.zort.test:443", "registry.zort.test:443"}));
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

TEST_F(NetworkRun, TheProxyComesFromTheDesktopsAutoConfigurationFile) {
    const std::string port = server.proxyUrl().substr(server.proxyUrl().rfind(':') + 1);
    // The script sends hosts under `.zort.test` to the harness's proxy and everything else
    // directly. It also allows a direct connection as a fallback, so the tunnel count below is
    // what shows the proxy was really used.
    PlainHttpServer pac("/proxy.pac",
                        "function FindProxyForURL(url, host) {\n"
                        "  if (dnsDomainIs(host, \".zort.test\")) return \"PROXY 127.0.0.1:" + port + "; DIRECT\";\n"
                        "  return \"DIRECT\";\n"
                        "}\n",
                        "application/x-ns-proxy-autoconfig");
    auto env = desktopProxy("[system/proxy]\nmode='auto'\nautoconfig-url='" + pac.url() + "'\n");
    auto r = runWith("first", env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.connects().size(), 4u);
    EXPECT_GE(pac.served(), 1u);
    expectBuild(home.product, "build-1", plan1(), home.cache, false);
}

// First the system's settings lead to a port that refuses, then a variable overrides them with a
// working proxy. The settings stay the same in both runs, so the variable alone makes the
// difference.
TEST_F(NetworkRun, AFailureThroughTheSystemsProxySaysSoAndTheVariablesComeFirst) {
    const std::string dead = "127.0.0.1:" + std::to_string(closedPort());
    // The script names the dead proxy for every host with no direct fallback, so the run cannot
    // succeed around it.
    PlainHttpServer pac("/wpad.dat", "function FindProxyForURL(url, host) { return \"PROXY " + dead + "\"; }\n",
                        "application/x-ns-proxy-autoconfig");
    auto env = desktopProxy("[system/proxy]\nmode='auto'\nautoconfig-url='" + pac.url() + "'\n");
    auto failed = runWith("first", env);
    EXPECT_EQ(failed.status, 2) << failed.out << failed.err;
    EXPECT_EQ(supportCode(failed.err), "ZORT-INSTALL-NETWORK");
    std::string d = details(failed.err);
    EXPECT_EQ(d.rfind("download connection failed: no connection: Failed to connect to 127.0.0.1 port ", 0), 0u) << d;
    EXPECT_NE(d.find("; proxy http://" + dead + " from the system settings"), std::string::npos) << d;
    // No tunnel reached the harness's proxy, so the failure came from the one named in the script.
    EXPECT_TRUE(server.connects().empty());

    // The variable, where set, is taken over the system's settings.
    env.emplace_back("https_proxy", server.proxyUrl());
    // The list now has `https_proxy` twice, first as removed and then with an address; the later
    // entry applies.
    auto r = runWith("first", env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.connects().size(), 4u);
}

}  // namespace
}  // namespace zort::e2e
