#pragma once
// Environment variables changed for one scope: each comes back as it was (its old value, or
// unset) when the scope ends, whichever way the test leaves it, so that no test sees what an
// earlier one set.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zort::test {

class ScopedEnv {
public:
    /// A variable's new value; nothing removes it.
    using Change = std::pair<std::string, std::optional<std::string>>;

    /// Applies the changes in order.
    explicit ScopedEnv(std::vector<Change> changes);
    ScopedEnv(std::string name, std::optional<std::string> value);
    /// Puts every changed variable back, the last change first.
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<Change> saved_;  // each variable as it was before its change
};

}  // namespace zort::test
