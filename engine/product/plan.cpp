/*
 * Decodes the plan's JSON in two passes: a SAX reader builds a tree of Values, then the decode
 * functions walk it and fill a Plan. The tree keeps repeated members in order, so a later one is
 * decoded over what an earlier one left. Field names match without regard to case, unknown ones
 * are skipped, and the first value of a wrong type fails the whole plan.
 */
#include "product/plan.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <optional>

namespace zort {

namespace {

// A JSON value as written: members keep their order and their repetitions, numbers keep
// the kind the reader saw, because the plan's decoding rules depend on both.
struct Value {
    // The reader reports 5 as Unsigned, -5 as Integer, and 5.0, 5e0 or a whole number too large
    // for 64 bits as Float.
    enum Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Null;
    Value() = default;
    explicit Value(Kind k) : kind(k) {}
    // The kind decides which of these members holds data. Bool and Float carry none, since no plan
    // field accepts them and the kind alone is enough to refuse them.
    int64_t i = 0;
    uint64_t u = 0;
    std::string s;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
};

// Each value lands in one of three places: the root when nothing is open, the end of the innermost
// open array, or the latest key of the innermost open object. Opening a container stores it first
// and then makes it the innermost one.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Value root;
    bool null() override { return put(Value{}); }
    bool boolean(bool) override { return put(Value(Value::Bool)); }
    bool number_integer(number_integer_t v) override {
        Value x(Value::Integer);
        x.i = v;
        return put(std::move(x));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value x(Value::Unsigned);
        x.u = v;
        return put(std::move(x));
    }
    bool number_float(number_float_t, const string_t&) override { return put(Value(Value::Float)); }
    bool string(string_t& v) override {
        Value x(Value::String);
        x.s = std::move(v);
        return put(std::move(x));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Value(Value::Object)); }
    bool key(string_t& k) override {
        // The key arrives before its value, so a Null placeholder is added for slot() to
        // overwrite. A repeated key gets a second entry.
        stack_.back()->members.emplace_back(std::move(k), Value{});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Value::Array)); }
    bool end_array() override { return close(); }
    // Returning false stops the parse and makes sax_parse return false, which decodePlan turns
    // into its error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The open containers, innermost last. The pointers survive growth of the vectors they point
    // into, because a container gets its next sibling only after it has been closed and popped.
    std::vector<Value*> stack_;
    Value* slot(Value&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value* top = stack_.back();
        if (top->kind == Value::Array) {
            top->items.push_back(std::move(v));
            return &top->items.back();
        }
        top->members.back().second = std::move(v);
        return &top->members.back().second;
    }
    bool put(Value&& v) {
        slot(std::move(v));
        return true;
    }
    bool open(Value&& v) {
        stack_.push_back(slot(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

// Decodes one UTF-8 code point at s[i], advancing i; invalid bytes give U+FFFD.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC5 >> 5 is 6, so two bytes. A byte that cannot lead, or a
    // sequence running past the end, uses up one byte, so the caller's loop still advances.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each further byte adds six bits: 0xC5 0xBF gives (5 << 6) | 0x3F = 0x17F, the long s.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<size_t>(len);
    return cp;
}

// Simple case folding onto the ASCII field names: besides the ASCII letters themselves, only
// the long s (U+017F) folds to "s" and the Kelvin sign (U+212A) to "k".
char32_t foldToAscii(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    if (c == 0x017F) return 's';
    if (c == 0x212A) return 'k';
    return c;
}

// The two indexes move at different rates, since a folded character may take several bytes in the
// member name but one in the field. Both must reach their end, so neither "Siz" nor "Sizes"
// matches "Size".
bool nameMatches(std::string_view member, std::string_view field) {
    size_t i = 0, j = 0;
    while (i < member.size() && j < field.size()) {
        char32_t a = foldToAscii(nextCodePoint(member, i));
        char32_t b = foldToAscii(static_cast<unsigned char>(field[j++]));
        if (a != b) return false;
    }
    return i == member.size() && j == field.size();
}

bool decodeText(const Value& v, std::string& out) {
    // Null succeeds and leaves the target alone: "Build":"7" followed by "Build":null keeps "7".
    if (v.kind == Value::Null) return true;
    if (v.kind != Value::String) return false;
    out = v.s;
    return true;
}

bool decodeInteger(const Value& v, int64_t& out) {
    switch (v.kind) {
    case Value::Null: return true;
    case Value::Integer: out = v.i; return true;
    case Value::Unsigned:
        // 9223372036854775808 is refused here, as the cast would turn it negative.
        if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(v.u);
        return true;
    default: return false;  // fractions, exponents, quoted numbers, anything else
    }
}

// Fields the object does not mention keep what `a` already held, which matters when decodeAssets
// passes in an element from an earlier list.
bool decodeAsset(const Value& v, Asset& a) {
    if (v.kind == Value::Null) return true;
    if (v.kind != Value::Object) return false;
    for (const auto& [name, value] : v.members) {
        bool ok = true;
        if (nameMatches(name, "Kind")) ok = decodeText(value, a.Kind);
        else if (nameMatches(name, "Name")) ok = decodeText(value, a.Name);
        else if (nameMatches(name, "URL")) ok = decodeText(value, a.URL);
        else if (nameMatches(name, "SHA256")) ok = decodeText(value, a.SHA256);
        else if (nameMatches(name, "Path")) ok = decodeText(value, a.Path);
        else if (nameMatches(name, "Size")) ok = decodeInteger(value, a.Size);
        if (!ok) return false;
    }
    return true;
}

// A list decoded over an earlier one reuses its elements, including those beyond its current
// length that a shorter repetition cut off, as a growable array with spare capacity does.
struct AssetList {
    // Elements from `length` on are leftovers: they are not part of the list, but a longer
    // repetition takes them up again.
    std::vector<Asset> backing;
    size_t length = 0;
};

bool decodeAssets(const Value& v, AssetList& list) {
    if (v.kind == Value::Null) {
        // Null and an empty array drop the old elements too, so a later repetition starts from
        // blank assets.
        list = {};
        return true;
    }
    if (v.kind != Value::Array) return false;
    if (v.items.empty()) {
        list = {};
        return true;
    }
    // Given [A, B], then [{"Size":5}], then [{}, {"Size":7}], the length goes 2, 1, 2. The result
    // is A with size 5 and B with size 7, their other fields intact.
    for (size_t k = 0; k < v.items.size(); ++k) {
        if (k >= list.backing.size()) list.backing.emplace_back();
        if (!decodeAsset(v.items[k], list.backing[k])) return false;
    }
    list.length = v.items.size();
    return true;
}

}  // namespace

Result<Plan> decodePlan(std::string_view json) {
    TreeBuilder tree;
    // The last argument makes the parse strict: text after the first JSON value is an error.
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &tree, nlohmann::json::input_format_t::json, true))
        return Error("invalid plan: not JSON");
    const Value& root = tree.root;
    Plan p;
    // A bare null is a valid plan with every field at its default.
    if (root.kind == Value::Null) return p;
    if (root.kind != Value::Object) return Error("invalid plan: not an object");
    // Kept outside the loop so that a repeated "Assets" member decodes over the previous one.
    AssetList assets;
    for (const auto& [name, value] : root.members) {
        bool ok = true;
        if (nameMatches(name, "Platform")) ok = decodeText(value, p.Platform);
        else if (nameMatches(name, "Build")) ok = decodeText(value, p.Build);
        else if (nameMatches(name, "PreviousBuild")) ok = decodeText(value, p.PreviousBuild);
        else if (nameMatches(name, "Sequence")) ok = decodeInteger(value, p.Sequence);
        else if (nameMatches(name, "RecommendedFreeBytes")) ok = decodeInteger(value, p.RecommendedFreeBytes);
        else if (nameMatches(name, "Assets")) ok = decodeAssets(value, assets);
        if (!ok) return Error("invalid plan: type mismatch in " + name);
    }
    // Copies just the current length, leaving the leftovers behind.
    p.Assets.assign(assets.backing.begin(), assets.backing.begin() + static_cast<ptrdiff_t>(assets.length));
    return p;
}

}  // namespace zort
