/*
 * Gives the driver its working services by forwarding calls to the free functions of the install,
 * rollback, prune and target code, and to the platform's openers. The object keeps one copy of the
 * settings, which only the install step reads.
 */
#include "driver/entry.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "product/layout.hpp"
#include "transaction/install.hpp"
#include "transaction/prune.hpp"
#include "transaction/rollback.hpp"
#include "transaction/target.hpp"

namespace zort {

namespace {

class RealServices : public EngineServices {
public:
    explicit RealServices(const Settings& settings) : settings_(settings) {}
    Result<std::string> installWithUI(const std::string& profile, journey& j, const Plan& plan) override {
        FetchOptions fetch;
        // Both waiting limits come from the settings afresh on each install.
        fetch.idleLimit = settings_.idleLimit;
        fetch.headersLimit = settings_.headersLimit;
        return zort::installWithUI(profile, j, plan, settings_, fetch);
    }
    Result<RolledBack> rollback(const std::string& profile, journey& j, const Plan& plan) override {
        // The namespace must stay: a bare `rollback` with these arguments would name this method
        // and call itself without end.
        return zort::rollback(profile, j, plan);
    }
    Result<std::optional<Freed>> prune(const std::string& profile, journey& j, const Plan& plan,
                                         const std::function<bool()>& confirm) override {
        return zort::pruneWithUI(profile, j, plan, confirm);
    }
    Result<std::string> installationTarget() override { return zort::installationTarget(); }
    std::optional<int64_t> freeSpace(const std::string& path) override { return zort::freeSpace(path); }
    Status openProduct(const std::string& folder) override {
        return platform::openPath(platform::join(folder, productEntryName));
    }
    Status reveal(const std::string& entry) override { return platform::revealPath(entry); }

private:
    Settings settings_;
};

}  // namespace

// The caller owns the result; the settings are copied, so the argument need not outlive the call.
std::unique_ptr<EngineServices> realServices(const Settings& settings) {
    return std::make_unique<RealServices>(settings);
}

}  // namespace zort
