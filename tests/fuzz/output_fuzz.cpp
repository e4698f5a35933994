// Feeds arbitrary engine output to the window's controller, through its public interface only,
// and checks what the window shows after every chunk: the bar stays within 0..100 and never
// moves back during a run, the Running state leaves only for Committing (and Committing is
// never left before the run ends), the commit step disables closing, and no line break is
// left waiting in the buffer; at the end, the run shows installed (with a full bar) on success
// or on the engine's refusal of the version already in place, and failed otherwise. The same
// bytes cut into other chunks must leave the window in the same state, since lines are only
// read once their line break has arrived.
//
// Input layout, so that seeds stay readable: the first line is the window's plan copy, the
// second gives the chunk lengths (each byte b a chunk of b % 16 + 1 bytes, cycled; an empty
// line feeds byte by byte), the rest is the engine's output, ended by its exit status in the
// input's last byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "core/installer_controller.hpp"
#include "fakes.hpp"

namespace fs = std::filesystem;
using namespace zort::window;

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "output_fuzz: %s\n", why.c_str());
    std::abort();
}

void writeWhole(const fs::path& path, std::string_view content, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || (!content.empty() && ::write(fd, content.data(), content.size()) != ssize_t(content.size())) ||
        ::close(fd) != 0)
        fail("cannot write " + path.string());
}

// One bundle for the whole process; its plan copy is rewritten for every input.
const fs::path& bundle() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "zort-output-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
        fs::path b = fs::path(tmpl) / "ZortInstaller.app";
        fs::create_directories(b / "Contents/Resources");
        writeWhole(b / "Contents/Resources/Zort-Setup", "#!/bin/sh\n", 0755);
        return b;
    }();
    return dir;
}

std::string_view nextLine(std::string_view& rest) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

struct Window {
    test::RecordingView view;
    test::FakeLauncher launcher;
    test::FakeWorkspace workspace;
    InstallerController controller{bundle().string(), view, launcher, workspace};

    Window() {
        controller.applicationDidFinishLaunching();
        controller.startInstall();
        if (controller.state() != State::Running || launcher.engines.size() != 1) fail("the run did not start");
        if (view.progress != 0) fail("a new run does not start the bar at 0");
    }

    // One chunk, then every invariant that must hold between chunks.
    void feed(std::string_view chunk) {
        const int barBefore = view.progress;
        const int64_t percentBefore = controller.lastPercent();
        const State stateBefore = controller.state();
        launcher.last().output(chunk);

        if (view.progress < 0 || view.progress > 100) fail("the bar left 0..100: " + std::to_string(view.progress));
        if (view.progress < barBefore) fail("the bar moved back within a run");
        if (controller.lastPercent() < percentBefore) fail("the highest percentage went down");
        if (controller.currentAsset() < 0) fail("a negative component index");
        const State now = controller.state();
        if (now != stateBefore && !(stateBefore == State::Running && now == State::Committing))
            fail("output moved the window to a state it may not reach from its own");
        if ((now == State::Committing) != controller.commitStarted()) fail("the commit flag and the state disagree");
        if (controller.commitStarted()) {
            if (view.progress < 92) fail("the commit step shows less than 92");
            if (view.closeEnabled || view.closeTitle != "Завершается…") fail("closing is possible during the commit");
        }
        if (controller.outputBuffer().find_first_of("\r\n") != std::string::npos)
            fail("a complete line was left in the buffer");
    }

    void end(int status) {
        // The engine's refusal of the version already in place: for the user it is installed.
        const auto& lines = controller.logLines();
        const bool alreadyPresent =
            status == 2 && std::find(lines.begin(), lines.end(), "Код ошибки: ZORT-INSTALL-ALREADY-PRESENT") != lines.end();
        launcher.last().exit(status);
        if (controller.processRecorded()) fail("the ended engine is still recorded");
        if (status == 0 || alreadyPresent) {
            if (controller.state() != State::Installed || view.progress != 100) fail("an installed run does not show 100");
        } else if (controller.state() != State::Failed) {
            fail("a failed run does not show the failure");
        }
        if (!view.closeEnabled) fail("the window cannot be closed after the run");
    }
};

void same(const Window& a, const Window& b) {
    if (a.view.log != b.view.log) fail("other chunks, another log");
    if (a.view.status != b.view.status) fail("other chunks, another status");
    if (a.view.progress != b.view.progress) fail("other chunks, another bar");
    if (a.controller.lastPercent() != b.controller.lastPercent()) fail("other chunks, another percentage");
    if (a.controller.currentAsset() != b.controller.currentAsset()) fail("other chunks, another component");
    if (a.controller.state() != b.controller.state()) fail("other chunks, another state");
    if (a.controller.outputBuffer() != b.controller.outputBuffer()) fail("other chunks, another buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const int status = rest.empty() ? 0 : static_cast<unsigned char>(rest.back()) % 3;  // 0, 1 or 2
    if (!rest.empty()) rest.remove_suffix(1);
    writeWhole(bundle() / "Contents/Resources/install-plan.json", nextLine(rest), 0644);
    const std::string_view lengths = nextLine(rest);
    const std::string_view output = rest;

    Window whole, cut;
    if (whole.controller.assetSizes() != cut.controller.assetSizes()) fail("one plan copy, two readings");
    if (!output.empty()) whole.feed(output);
    for (size_t at = 0, k = 0; at < output.size(); ++k) {
        size_t n = lengths.empty() ? 1 : static_cast<unsigned char>(lengths[k % lengths.size()]) % 16 + 1;
        cut.feed(output.substr(at, n));
        at += n;
    }
    same(whole, cut);
    whole.end(status);
    cut.end(status);
    return 0;
}
