#pragma once
// The engine's entry and its whole console dialogue.
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/settings.hpp"
#include "product/journal.hpp"
#include "product/plan.hpp"
#include "transaction/prune.hpp"
#include "transaction/rollback.hpp"

namespace zort {

/// What the console flow hands work to; tests replace it to reach every outcome.
class EngineServices {
public:
    virtual ~EngineServices() = default;
    /// Installs the plan's build; the product folder on success.
    virtual Result<std::string> installWithUI(const std::string& profile, journey& j, const Plan& plan) = 0;
    /// Puts the previous build back; the product folder and the folder the rejected build went to.
    virtual Result<RolledBack> rollback(const std::string& profile, journey& j, const Plan& plan) = 0;
    /// Lists what the installer keeps and can never use again, asks `confirm`, and deletes it;
    /// what was freed, or nothing when nothing was deleted.
    virtual Result<std::optional<Freed>> prune(const std::string& profile, journey& j, const Plan& plan,
                                                 const std::function<bool()>& confirm) = 0;
    /// The product folder; refuses a missing desktop.
    virtual Result<std::string> installationTarget() = 0;
    virtual std::optional<int64_t> freeSpace(const std::string& path) = 0;
    virtual Status openProduct(const std::string& productFolder) = 0;
    /// Shows the product entry in the file manager.
    virtual Status reveal(const std::string& productEntry) = 0;
};

/// The services of the real engine, built with the variant's settings.
std::unique_ptr<EngineServices> realServices(const Settings& settings);

struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool tty;
    std::function<TimePoint()> clock = [] { return Clock::now(); };
    /// The terminal's width now, asked at each progress redraw (0: unknown).
    std::function<int()> columns = [] { return 0; };
};

/// Runs the engine with its command-line arguments (without the program name) and returns
/// the exit status.
int runEngine(const std::vector<std::string>& args, const Settings& settings, EngineServices& services,
              Console console);

/// The failure report: guidance, support code and details, as one text ending in a line break.
/// `supportEmail` is named where the guidance asks to write to support.
std::string failureReport(const Error& err, std::string_view supportEmail);

}  // namespace zort
