// Feeds arbitrary bytes to the plan decoder. A text either fails with the decoder's own error
// or decodes; only well-formed JSON may decode; and a decoded plan, written back out from its
// own fields, decodes to the same plan whatever the letter case of the member names and
// whatever unknown members ride along.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "product/plan.hpp"

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "plan_fuzz: %s\n", why.c_str());
    std::abort();
}

enum class Spelling { AsDeclared, Lower, Upper };

std::string spelled(std::string name, Spelling s) {
    for (char& c : name) {
        if (s == Spelling::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (s == Spelling::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

// The plan as a JSON text with every field present, in another member order than the
// struct's, and an unknown member at each level.
std::string encode(const zort::Plan& p, Spelling s) {
    using nlohmann::ordered_json;
    ordered_json assets = ordered_json::array();
    for (const auto& a : p.Assets) {
        ordered_json o;
        o[spelled("Size", s)] = a.Size;
        o[spelled("Path", s)] = a.Path;
        o["Unknown-Member"] = {1, "two", nullptr};
        o[spelled("SHA256", s)] = a.SHA256;
        o[spelled("URL", s)] = a.URL;
        o[spelled("Name", s)] = a.Name;
        o[spelled("Kind", s)] = a.Kind;
        assets.push_back(std::move(o));
    }
    ordered_json root;
    root[spelled("Assets", s)] = std::move(assets);
    root["DesktopFolderVersion"] = 1;
    root[spelled("RecommendedFreeBytes", s)] = p.RecommendedFreeBytes;
    root[spelled("Sequence", s)] = p.Sequence;
    root[spelled("PreviousBuild", s)] = p.PreviousBuild;
    root[spelled("Build", s)] = p.Build;
    root[spelled("Platform", s)] = p.Platform;
    return root.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto plan = zort::decodePlan(text);
    if (!plan) {
        if (plan.error().text().rfind("invalid plan: ", 0) != 0)
            fail("a failure that is not the decoder's own: " + plan.error().text());
        return 0;
    }
    if (!nlohmann::json::accept(text)) fail("a text that is not JSON decoded");

    for (Spelling s : {Spelling::AsDeclared, Spelling::Lower, Spelling::Upper}) {
        const std::string written = encode(*plan, s);
        auto again = zort::decodePlan(written);
        if (!again) fail("the plan written back does not decode: " + again.error().text() + "\n" + written);
        if (!(*again == *plan)) fail("the plan written back decodes to another plan:\n" + written);
    }
    return 0;
}
