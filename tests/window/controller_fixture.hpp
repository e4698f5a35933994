#pragma once
// A controller over the stand-ins of fakes.hpp, opened on an application bundle of the test's
// own: the engine in it is a placeholder the stand-in launcher never runs, and the plan is the
// one the test gives, so that what the window shows follows from the sizes the test chose.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/installer_controller.hpp"
#include "fakes.hpp"
#include "support/tempdir.hpp"

namespace zort::window::test {

class ControllerFixture : public ::testing::Test {
public:
    zort::test::TempDir dir;
    std::string bundle = dir / "Apps/ZortInstaller.app";
    RecordingView view;
    FakeLauncher launcher;
    FakeWorkspace workspace;
    std::unique_ptr<InstallerController> controller;

    /// Puts the engine, and the plan the fixture was made with if any, in the bundle. A folder
    /// that cannot be made throws, which fails the test; a file that cannot be written stays as
    /// it was, and the controller then meets a missing engine or plan.
    void SetUp() override {
        zort::test::writeFile(bundle + "/Contents/Resources/Zort-Setup", "#!/bin/sh\n", 0755);
        if (plan_) writePlan(*plan_);
    }

    /// Replaces the bundle's install-plan.json with `json`, whether or not it decodes; fails as
    /// SetUp does.
    void writePlan(const std::string& json) {
        zort::test::writeFile(bundle + "/Contents/Resources/install-plan.json", json);
    }

    /// A new controller over the bundle as it is now, launched; the one before goes. The
    /// controller reports a bundle it cannot use through the view, as the window would.
    InstallerController& launch() {
        controller = std::make_unique<InstallerController>(bundle, view, launcher, workspace);
        controller->applicationDidFinishLaunching();
        return *controller;
    }

    /// Hands the engine started last each line with its line end. Only after a run started:
    /// without an engine there is nobody to read them.
    void feed(const std::vector<std::string>& lines) {
        for (const auto& l : lines) launcher.last().output(l + "\n");
    }

    /// Launches, starts a run and feeds the engine's lines; a run that cannot start fails the
    /// controller, and then there must be no lines to feed.
    InstallerController& runWith(const std::vector<std::string>& lines) {
        auto& c = launch();
        c.primaryAction();
        feed(lines);
        return c;
    }

protected:
    /// `plan`: the install-plan.json SetUp writes; without one the bundle has none until the
    /// test writes it.
    explicit ControllerFixture(std::optional<std::string> plan = std::nullopt) : plan_(std::move(plan)) {}

private:
    std::optional<std::string> plan_;
};

}  // namespace zort::window::test
