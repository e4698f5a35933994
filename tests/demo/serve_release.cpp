// zort-serve-release <www-dir> <ca-file-out>: serves a release folder over HTTPS on loopback,
// behind a CONNECT proxy, as the release host and the model registry would. Prints
// "proxy=<url>" once it is ready and serves until it is terminated. Every request is logged on
// standard error as "GET <host><path> [Range: ...]".
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/https_server.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zort-serve-release <www-dir> <ca-file-out>\n";
        return 2;
    }
    namespace fs = std::filesystem;
    zort::test::HttpsServer server;
    for (auto& e : fs::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        zort::test::Answer a;
        a.file = e.path().string();
        std::string path = "/";
        path += fs::relative(e.path(), argv[1]).string();
        server.answer(path, a);
    }
    zort::test::ConnectProxy proxy(server.address(), server.port());
    fs::copy_file(zort::test::TestPki::get().caFile, argv[2], fs::copy_options::overwrite_existing);
    std::cout << "proxy=" << proxy.url() << std::endl;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    size_t shown = 0;
    timespec tick{0, 100 * 1000 * 1000};
    while (sigtimedwait(&set, nullptr, &tick) < 0) {
        auto log = server.requests();
        for (; shown < log.size(); ++shown) {
            const auto& r = log[shown];
            std::cerr << r.method << " " << r.host << r.target << (r.range ? " Range: " + *r.range : "") << std::endl;
        }
    }
    return 0;
}
