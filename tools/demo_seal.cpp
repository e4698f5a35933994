// zort-demo-seal <app>: writes the seal of a bundle built for the demo release.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "seal.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zort-demo-seal <app>\n";
        return 2;
    }
    auto seal = zort::tools::computeSeal(argv[1]);
    if (!seal) {
        std::cerr << "zort-demo-seal: cannot read " << argv[1] << "\n";
        return 1;
    }
    auto path = std::filesystem::path(argv[1]) / zort::tools::sealRelativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << *seal;
    return f.flush() ? 0 : 1;
}
