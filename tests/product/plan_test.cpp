/*
 * Checks how decodePlan turns JSON text into a Plan, first with a table of small inputs and then
 * with the repository's own release/plan.json. A table row pairs a text with the verdict it must
 * get and, on success, the Plan it must give. The release test pins the file's figures, sizes and
 * link shapes, then rewrites its member names in lowercase and expects an equal Plan.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "product/plan.hpp"

namespace zort {
namespace {

// The path starts at ZORT_SOURCE_DIR rather than at the working directory. A file that cannot be
// opened gives "", which decodePlan must reject (the "empty text" case), so the caller stops at
// its ASSERT.
std::string readRepoFile(const std::string& rel) {
    std::ifstream f(std::string(ZORT_SOURCE_DIR) + "/" + rel);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Asset asset(std::string kind, std::string name, int64_t size) {
    Asset a;
    a.Kind = std::move(kind);
    a.Name = std::move(name);
    a.Size = size;
    return a;
}

struct DecodeCase {
    const char* name;
    const char* json;
    bool ok;
    Plan want;  // compared only when ok
};

// Starts from a default Plan and lets `f` change what the JSON is expected to change; whatever a
// row does not set is expected to keep its default.
Plan planWith(std::function<void(Plan&)> f) {
    Plan p;
    f(p);
    return p;
}

// Repeated members are merged, not swapped. In the repeated-list row the first text leaves {shell,
// "", 5} and {"", b, 0}; the second list has one element, which only writes Name, giving {shell,
// a, 5} and a length of 1. In the row after it the list shrinks to one and grows back to two: the
// second slot still holds k1 and takes n1. An explicit [] or null does end with an empty list.
TEST(PlanDecodeTest, TableOfCases) {
    // Failing rows give {} as `want`, which is not compared. The integer rows sit on both sides of
    // the int64_t limits: 9223372036854775807 decodes and 9223372036854775808 fails. 8.0 and 8e0
    // fail although their value is whole, since the written form counts.
    const std::vector<DecodeCase> cases = {
        {"empty object", "{}", true, Plan{}},
        {"top-level null leaves the zero plan", "null", true, Plan{}},
        {"exact names", R"({"Platform":"darwin","Sequence":8,"RecommendedFreeBytes":5})", true,
         planWith([](Plan& p) { p.Platform = "darwin"; p.Sequence = 8; p.RecommendedFreeBytes = 5; })},
        {"lowercase names", R"({"platform":"darwin","build":"b","previousbuild":"p","sequence":3})", true,
         planWith([](Plan& p) { p.Platform = "darwin"; p.Build = "b"; p.PreviousBuild = std::string("p"); p.Sequence = 3; })},
        {"long s folds to s", R"({"Assets":[{"ſize":7}]})", true,
         planWith([](Plan& p) { p.Assets = {asset("", "", 7)}; })},
        {"Kelvin sign folds to k", "{\"Assets\":[{\"\xE2\x84\xAAind\":\"model\"}]}", true,
         planWith([](Plan& p) { p.Assets = {asset("model", "", 0)}; })},
        {"underscore matches nothing", R"({"Assets":[{"Si_ze":7}]})", true,
         planWith([](Plan& p) { p.Assets = {asset("", "", 0)}; })},
        {"dash matches nothing", R"({"Previous-Build":"x"})", true, Plan{}},
        {"unknown members at every level", R"({"DesktopFolderVersion":1,"X":{"Y":[1,{"z":null}]},"Assets":[{"Extra":[true],"Size":1}]})",
         true, planWith([](Plan& p) { p.Assets = {asset("", "", 1)}; })},
        {"later text wins", R"({"Platform":"linux","platform":"darwin"})", true,
         planWith([](Plan& p) { p.Platform = "darwin"; })},
        {"null leaves a text as it was", R"({"Platform":"darwin","Platform":null,"Sequence":null})", true,
         planWith([](Plan& p) { p.Platform = "darwin"; })},
        {"repeated list decodes element by element over the earlier one",
         R"({"Assets":[{"Kind":"shell","Size":5},{"Name":"b"}],"Assets":[{"Name":"a"}]})", true,
         planWith([](Plan& p) { p.Assets = {asset("shell", "a", 5)}; })},
        {"elements cut off by a shorter repetition come back when it grows again",
         R"({"Assets":[{"Kind":"k0"},{"Kind":"k1"}],"Assets":[{"Name":"n0"}],"Assets":[{},{"Name":"n1"}]})", true,
         planWith([](Plan& p) { p.Assets = {asset("k0", "n0", 0), asset("k1", "n1", 0)}; })},
        {"empty list replaces", R"({"Assets":[{"Size":1}],"Assets":[]})", true, Plan{}},
        {"null list empties", R"({"Assets":[{"Size":1}],"Assets":null})", true, Plan{}},
        {"null element is a zero asset", R"({"Assets":[null]})", true,
         planWith([](Plan& p) { p.Assets = {Asset{}}; })},
        {"member order is free", R"({"Assets":[{"Size":2,"Kind":"engine"}],"Sequence":-1})", true,
         planWith([](Plan& p) { p.Sequence = -1; p.Assets = {asset("engine", "", 2)}; })},
        {"largest int64", R"({"Sequence":9223372036854775807})", true,
         planWith([](Plan& p) { p.Sequence = INT64_MAX; })},
        {"smallest int64", R"({"Sequence":-9223372036854775808})", true,
         planWith([](Plan& p) { p.Sequence = INT64_MIN; })},
        {"fraction in an integer", R"({"Sequence":8.0})", false, {}},
        {"exponent in an integer", R"({"Sequence":8e0})", false, {}},
        {"quoted number", R"({"Assets":[{"Size":"5"}]})", false, {}},
        {"above int64", R"({"Sequence":9223372036854775808})", false, {}},
        {"below int64", R"({"Sequence":-9223372036854775809})", false, {}},
        {"text where a list is expected", R"({"Assets":"none"})", false, {}},
        {"object where a text is expected", R"({"Platform":{}})", false, {}},
        {"number where a text is expected", R"({"Build":1})", false, {}},
        {"boolean in an integer", R"({"Sequence":true})", false, {}},
        {"list element not an object", R"({"Assets":[1]})", false, {}},
        {"top level is a list", "[]", false, {}},
        {"syntax error", R"({"Platform":"darwin",})", false, {}},
        {"trailing data", R"({} {})", false, {}},
        {"empty text", "", false, {}},
        {"mismatch in a later repetition fails everything", R"({"Sequence":1,"Sequence":"1"})", false, {}},
    };
    for (const auto& c : cases) {
        auto r = decodePlan(c.json);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        // A failed result must not be dereferenced, and the EXPECT_EQ above does not stop the
        // loop, so both flags are checked here.
        if (c.ok && r.ok()) {
            EXPECT_EQ(*r, c.want) << c.name;
        }
    }
}

TEST(PlanDecodeTest, ReleasePlanHoldsTheSixComponentsOfEditionEight) {
    auto r = decodePlan(readRepoFile("release/plan.json"));
    ASSERT_TRUE(r) << r.error().text();
    const Plan& p = *r;
    EXPECT_EQ(p.Platform, "darwin");
    EXPECT_EQ(p.Sequence, 8);
    EXPECT_EQ(p.RecommendedFreeBytes, 20401094656);
    EXPECT_EQ(p.Build.size(), 64u);
    EXPECT_EQ(p.PreviousBuild.size(), 64u);
    EXPECT_NE(p.Build, p.PreviousBuild);
    struct Row {
        const char* kind;
        const char* name;
        int64_t size;
        const char* urlPath;
    };
    const Row rows[] = {
        {"shell", "shell", 58853168, "/testing/releases/blobs/"},
        {"engine", "engine", 253467793, "/testing/releases/blobs/"},
        {"model", "Qwen3.5-4B Q4_K_M", 3389971840, "/v2/library/qwen3.5/blobs/sha256:"},
        {"model", "Qwen3.5-9B Q4_K_M", 6594462816, "/v2/library/qwen3.5/blobs/sha256:"},
        {"model", "DeepSeek-OCR", 6687238848, "/v2/library/deepseek-ocr/blobs/sha256:"},
        {"model", "nomic-embed-text v1.5", 274290656, "/v2/library/nomic-embed-text/blobs/sha256:"},
    };
    ASSERT_EQ(p.Assets.size(), 6u);
    int64_t total = 0;
    for (size_t i = 0; i < 6; ++i) {
        const Asset& a = p.Assets[i];
        EXPECT_EQ(a.Kind, rows[i].kind);
        EXPECT_EQ(a.Name, rows[i].name);
        EXPECT_EQ(a.Size, rows[i].size);
        // Ties the link to the asset's own digest: a model link holds the bare SHA256, the others
        // SHA256 plus ".zip". It is searched for, not compared, because the host in front is left
        // open.
        std::string want = std::string(rows[i].urlPath) + a.SHA256 + (a.Kind == "model" ? "" : ".zip");
        EXPECT_NE(a.URL.find(want), std::string::npos) << a.URL;
        EXPECT_EQ(a.URL.rfind("https://", 0), 0u);
        EXPECT_EQ(a.Path, a.Kind == "model" ? "System/kesta-models/blobs/sha256-" + a.SHA256 : "");
        total += a.Size;
    }
    EXPECT_EQ(total, 17258285121);
    // The same plan with every member name in lowercase decodes to the same value.
    std::string lower = readRepoFile("release/plan.json");
    for (const char* n : {"Platform", "PreviousBuild", "Build", "Sequence", "RecommendedFreeBytes", "Assets",
                          "Kind", "Name", "URL", "SHA256", "Path", "Size"}) {
        // The quotes and the colon keep the match to whole member names: "Build": is not found
        // inside "PreviousBuild":, and a text value with the same spelling is left alone. The
        // replacement has the same length, so the search can go on from at + 1.
        std::string quoted = std::string("\"") + n + "\":";
        std::string low = quoted;
        for (auto& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (size_t at = lower.find(quoted); at != std::string::npos; at = lower.find(quoted, at + 1))
            lower.replace(at, quoted.size(), low);
    }
    // Fails when the file has a space before the colon, since then nothing was replaced and the
    // second decode would prove nothing.
    ASSERT_EQ(lower.find("\"Platform\""), std::string::npos);
    auto l = decodePlan(lower);
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, p);
}

}  // namespace
}  // namespace zort
