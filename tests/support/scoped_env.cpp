/*
 * Saves each variable's state just before changing it, and replays the saved states through the
 * same helper when the scope ends.
 */
#include "scoped_env.hpp"

#include <cstdlib>

namespace zort::test {

namespace {

void apply(const ScopedEnv::Change& c) {
    if (c.second)
        ::setenv(c.first.c_str(), c.second->c_str(), 1);
    else
        ::unsetenv(c.first.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::vector<Change> changes) {
    saved_.reserve(changes.size());
    for (auto& c : changes) {
        const char* old = std::getenv(c.first.c_str());
        // Copied before apply runs, since setenv may invalidate the pointer from getenv.
        saved_.emplace_back(c.first, old ? std::optional<std::string>(old) : std::nullopt);
        apply(c);
    }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : ScopedEnv(std::vector<Change>{{std::move(name), std::move(value)}}) {}

ScopedEnv::~ScopedEnv() {
    // If a variable was changed twice, its second record holds the first new value, so only
    // reverse order ends at the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(*it);
}

}  // namespace zort::test
