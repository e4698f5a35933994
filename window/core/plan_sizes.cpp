#include "plan_sizes.hpp"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

namespace zort::window {

std::optional<std::vector<int64_t>> decodeAssetSizes(std::string_view json) {
    auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto assets = doc.find("Assets");
    if (assets == doc.end() || !assets->is_array()) return std::nullopt;
    std::vector<int64_t> sizes;
    sizes.reserve(assets->size());
    for (const auto& asset : *assets) {
        if (!asset.is_object()) return std::nullopt;
        auto size = asset.find("Size");
        if (size == asset.end()) return std::nullopt;
        // The reader keeps non-negative integers unsigned; those above the signed range and
        // every number written with a fraction or an exponent are refused.
        if (size->is_number_unsigned()) {
            auto u = size->get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
            sizes.push_back(static_cast<int64_t>(u));
        } else if (size->is_number_integer()) {
            sizes.push_back(size->get<int64_t>());
        } else {
            return std::nullopt;
        }
    }
    return sizes;
}

namespace {

// One digit after the point, correctly rounded, independent of LC_NUMERIC (which the toolkit
// sets from the user's environment).
std::string oneDecimal(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) return "0.0";
    return std::string(buf, end);
}

}  // namespace

std::string downloadSizeText(const std::vector<int64_t>& sizes) {
    // 128 bits: a sum of 64-bit sizes cannot overflow it.
    __int128 sum = 0;
    for (int64_t s : sizes) sum += s;
    double total = static_cast<double>(sum);
    constexpr double gib = 1073741824.0, mib = 1048576.0;
    if (total >= gib) return oneDecimal(total / gib) + " ГиБ";
    return oneDecimal(total / mib) + " МиБ";
}

std::string destinationSummary(const std::string& productFolder, const std::vector<int64_t>& sizes, bool asked) {
    std::string text = "Куда: " + productFolder + "\nПервая загрузка: " + downloadSizeText(sizes) + ".";
    if (asked) text += " macOS попросит доступ к рабочему столу — нажмите «Разрешить».";
    return text;
}

}  // namespace zort::window
