#include "driver/entry.hpp"
#include "product/layout.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "transaction/install.hpp"
#include "transaction/prune.hpp"
#include "transaction/rollback.hpp"
#include "transaction/target.hpp"

namespace zort {

namespace {

class RealServices : public EngineServices {
public:
    Result<std::string> installWithUI(const std::string& profile, journey& j, const Plan& plan) override {
        return zort::installWithUI(profile, j, plan);
    }
    Result<std::pair<std::string, std::string>> rollback(const std::string& profile, journey& j,
                                                         const Plan& plan) override {
        return zort::rollback(profile, j, plan);
    }
    Result<std::optional<int64_t>> prune(const std::string& profile, journey& j, const Plan& plan,
                                         const std::function<bool()>& confirm) override {
        return zort::pruneWithUI(profile, j, plan, confirm);
    }
    Result<std::string> installationTarget(const std::string& profile) override {
        return zort::installationTarget(profile);
    }
    std::optional<int64_t> freeSpace(const std::string& path) override { return zort::freeSpace(path); }
    Status openProduct(const std::string& folder) override {
        return platform::openPath(platform::join(folder, productEntryName));
    }
    Status reveal(const std::string& entry) override { return platform::revealPath(entry); }
};

}  // namespace

EngineServices& realServices() {
    static RealServices s;
    return s;
}

}  // namespace zort
