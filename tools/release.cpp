// zort-release: writes the installation plan of a release from its component files, and
// refuses any plan the engine would refuse. The usage text below is the whole command line.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "plan_output.hpp"
#include "release_plan.hpp"

namespace {

using namespace zort;
using namespace zort::release;

// The raw string ends at the first closing parenthesis directly followed by a double quote, so
// that pair must not occur inside the text. The three words between percent signs are filled in by
// usageText; "{sha256}" is meant literally and stays.
const char* const usage = R"(Usage: zort-release --out PLAN --sequence N --build-identity FILE [options] COMPONENT...

Writes the installation plan of a release. Sizes and SHA-256 digests are measured from the
files; nothing is typed by hand. The plan is refused (status 2, nothing written) when the
engine would refuse it.

Options:
  --out PLAN               the plan to write (replaced through a new file and a rename)
  --sequence N             edition number, 0 or more
  --build-identity FILE    System/licensing/integrity.json of the new build; it must be the
                           file of that name inside the shell archive
  --previous-identity FILE the same file of the build this release upgrades (optional)
  --recommended-free BYTES free space recommended for a clean installation (default 0)
  --platform NAME          the plan's platform; only "darwin" is installable (the default)
  --release-host HOST      release host of the origin policy; default %RELEASE%
  --registry-host HOST     model registry host; default %REGISTRY%
  --storage-suffix SUFFIX  object-storage host suffix, begins with "."; default %STORAGE%
                           (the defaults are this build's settings; give the release's hosts)
  --help                   this text

Each component, in the order of download and installation:
  --kind KIND              shell, engine or model
  --name NAME              the component's name (models: shown after their label)
  --file FILE              the component's file (a ZIP archive for shell and engine)
  --url URL                its HTTPS address; "{sha256}" becomes the file's digest
  --path PATH              models only: the place in the product folder, relative, with "/";
                           "{sha256}" becomes the file's digest

Checks, each naming the component and the rule it breaks:
  the origin policy for the hosts above (HTTPS, no user information, port 443 only, shell and
  engine from the release host under /testing/releases/blobs/, models from the registry host
  or under the storage suffix); known kinds, exact case; the packaged-path rule for model
  paths; no two models at one path or one inside another; no file listed twice; no
  placeholder left but {sha256}; regular, non-empty files that do not change while they are
  read; text in valid UTF-8; the build identity found in the shell archive and different from
  the previous one; an output that is a regular file (or absent) and none of the inputs.
)";

// Puts this build's settings into the help text. Each key is replaced at its first occurrence
// only, so it must stand in the usage exactly once: a key that is absent makes find return npos,
// and replace then throws std::out_of_range.
std::string usageText(const Settings& settings) {
    std::string text = usage;
    for (auto [key, value] : {std::pair{std::string("%RELEASE%"), settings.releaseHost},
                              std::pair{std::string("%REGISTRY%"), settings.registryHost},
                              std::pair{std::string("%STORAGE%"), settings.storageSuffix}})
        text.replace(text.find(key), key.size(), value);
    return text;
}

Result<int64_t> count(const std::string& option, const std::string& v) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise be
    // taken for one here.
    errno = 0;
    long long n = std::strtoll(v.c_str(), &end, 10);
    // The empty string needs its own test because strtoll would leave end on its terminator, which
    // looks like a complete parse. "12x" fails on *end, and 9223372036854775808 fails on errno. A
    // sign is accepted: "-1" passes here and is refused by makePlan.
    if (v.empty() || *end || errno) return Error(option + " needs a whole number, not \"" + v + "\"");
    return static_cast<int64_t>(n);
}

// The output path stays outside the request because makePlan only reads and checks; writeRelease
// alone deals with the output.
struct CommandLine {
    ReleaseRequest request;
    std::string out;
};

// Options whose value is text carried into the plan, which must be valid UTF-8 to be JSON.
bool isPlanText(const std::string& option) {
    // File options are left out because their values are only opened, never written into the plan.
    // A new option whose value reaches the plan belongs in this list, or planJson may throw on its
    // bytes.
    return option == "--kind" || option == "--name" || option == "--url" || option == "--path" ||
           option == "--platform" || option == "--release-host" || option == "--registry-host" ||
           option == "--storage-suffix";
}

// Reads options in pairs of name and value. Each --kind opens a new component, and the component
// options after it fill the latest one, while the options of the whole plan may stand anywhere,
// even between those of a component. For "--kind shell --name A --sequence 3 --file f", both A and
// f go to component 1.
Result<CommandLine> parse(const std::vector<std::string>& args, const Settings& settings) {
    CommandLine cl;
    // The settings are put in first, so a host option on the command line simply overwrites its
    // default.
    cl.request.releaseHost = settings.releaseHost;
    cl.request.registryHost = settings.registryHost;
    cl.request.storageSuffix = settings.storageSuffix;
    std::string sequence;
    std::string recommended;
    // The pointers lead into cl and the two local strings, so these must stay where they are while
    // the loop runs.
    std::map<std::string, std::string*> once = {
        {"--out", &cl.out},
        {"--sequence", &sequence},
        {"--recommended-free", &recommended},
        {"--platform", &cl.request.platform},
        {"--build-identity", &cl.request.buildIdentity},
        {"--previous-identity", &cl.request.previousIdentity},
        {"--release-host", &cl.request.releaseHost},
        {"--registry-host", &cl.request.registryHost},
        {"--storage-suffix", &cl.request.storageSuffix},
    };
    // --kind is missing here because it starts a component instead of filling one. A name added to
    // this list also needs its own branch at the end of the loop, where whatever is left over is
    // stored as the path.
    const std::vector<std::string> perComponent = {"--name", "--file", "--url", "--path"};
    std::map<std::string, bool> given;
    std::map<std::string, bool> givenInComponent;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) return Error("unexpected argument " + option);
        const bool component = option == "--kind" || std::find(perComponent.begin(), perComponent.end(), option) !=
                                                         perComponent.end();
        // This test also protects the lookup in once further down: operator[] on an unknown key
        // would insert a null pointer, which would then be written through.
        if (!component && !once.contains(option)) return Error("unknown option " + option);
        // A value that looks like an option is one: taking it as the value would shift every
        // argument after it into the wrong place.
        if (i + 1 >= args.size() || args[i + 1].starts_with("--")) return Error(option + " needs a value");
        // Moving i past the value keeps the next round from reading it as an option; the reference
        // named option was bound earlier and still means the option.
        const std::string& value = args[++i];
        if (isPlanText(option) && !zort::release::validUtf8(value)) return Error(option + " is not valid UTF-8");
        if (!component) {
            // The flag is tested rather than the stored value, since the host options already hold
            // defaults and a first value may have been empty.
            if (given[option]) return Error(option + " given twice");
            given[option] = true;
            *once[option] = value;
            continue;
        }
        if (option == "--kind") {
            cl.request.components.push_back({value, "", "", "", ""});
            // Duplicates are counted per component, so the next one may have its own --name,
            // --file, --url and --path.
            givenInComponent.clear();
            continue;
        }
        // Without this, back() would be called on an empty vector.
        if (cl.request.components.empty()) return Error(option + " before the first --kind");
        if (givenInComponent[option])
            return Error(option + " given twice in component " + std::to_string(cl.request.components.size()));
        givenInComponent[option] = true;
        auto& c = cl.request.components.back();
        if (option == "--name") c.name = value;
        else if (option == "--file") c.file = value;
        else if (option == "--url") c.url = value;
        else c.path = value;
    }
    // An option given with an empty value counts as missing. Having no components at all is left
    // for makePlan to refuse.
    if (cl.out.empty() || sequence.empty() || cl.request.buildIdentity.empty())
        return Error("--out, --sequence and --build-identity are required; see --help");
    // The number is kept as text until now so that a missing --sequence can be told from a valid
    // 0. An absent --recommended-free leaves the request's default of 0.
    cl.request.sequence = TRY(count("--sequence", sequence));
    if (!recommended.empty()) cl.request.recommendedFree = TRY(count("--recommended-free", recommended));
    return cl;
}

// Runs the whole job in order: parse, early output check, measuring and checking, second output
// check, writing. Any failure returns before writePlanFile, so a refused plan leaves an existing
// output as it was.
Status writeRelease(const std::vector<std::string>& args, const Settings& settings) {
    auto cl = TRY(parse(args, settings));
    // A first look before anything is hashed, so that an output naming an input is refused at
    // once rather than after gigabytes; files that cannot be found are reported when measured.
    std::vector<InputFile> named;
    std::vector<std::string> files = {cl.request.buildIdentity, cl.request.previousIdentity};
    for (const auto& c : cl.request.components) files.push_back(c.file);
    for (const auto& f : files) {
        struct stat st;
        // stat follows links, so an input given through a link is compared by the file it leads
        // to, as measure does later. Empty names, such as an absent previous identity, are
        // skipped.
        if (!f.empty() && ::stat(f.c_str(), &st) == 0) named.push_back({f, st.st_dev, st.st_ino});
    }
    TRY(checkOutput(cl.out, named));
    std::vector<InputFile> inputs;
    auto plan = TRY(makePlan(cl.request, inputs));
    // Repeated with the identities recorded while measuring, because the output or an input may
    // have changed during a long hash.
    TRY(checkOutput(cl.out, inputs));
    return writePlanFile(cl.out, planJson(plan));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Settings settings = variantSettings();
    // Help wins wherever it stands, before any parsing, so it works even beside wrong or
    // incomplete options.
    for (const auto& a : args)
        if (a == "--help") {
            std::cout << usageText(settings);
            return 0;
        }
    try {
        // Wrong usage, a refused plan and a failed write all end with status 2; only the message
        // tells them apart.
        if (auto done = writeRelease(args, settings); !done) {
            std::cerr << "zort-release: " << done.error().text() << "\n";
            return 2;
        }
    } catch (const std::exception& e) {
        // Caught so that the stack unwinds and the temporary file is removed.
        std::cerr << "zort-release: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
