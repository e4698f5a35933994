// zort-demo-verify --verify --deep --strict <app>
//
// The signature verifier of the demo release, started by the engine exactly as the system's
// verifier would be. It accepts a bundle only when its seal lists exactly what the bundle
// holds: a missing, extra or changed file, folder or link is refused with status 1.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "seal.hpp"

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "--verify" || std::string(argv[2]) != "--deep" ||
        std::string(argv[3]) != "--strict") {
        std::cerr << "usage: zort-demo-verify --verify --deep --strict <app>\n";
        return 2;
    }
    const std::string app = argv[4];
    std::ifstream f(app + "/" + zort::tools::sealRelativePath, std::ios::binary);
    if (!f) {
        std::cerr << app << ": code object is not signed at all\n";
        return 1;
    }
    std::stringstream recorded;
    recorded << f.rdbuf();
    auto actual = zort::tools::computeSeal(app);
    if (!actual) {
        std::cerr << app << ": bundle cannot be read\n";
        return 1;
    }
    if (*actual != recorded.str()) {
        std::cerr << app << ": a sealed resource is missing, added or modified\n";
        return 1;
    }
    std::cerr << app << ": valid on disk\n";
    return 0;
}
