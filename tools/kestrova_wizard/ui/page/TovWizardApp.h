#pragma once

// The wizard's start and end: the process is prepared (working directory, network library,
// Remote API, thread pool, translations), the main window runs, and everything is released
// in order.
//
//   QApplication application(argc, argv);
//   return TovWizardApp(wizard::ArgumentsFromArgv(argc, argv)).Run();

#include <memory>
#include <string>
#include <vector>

class Aini;

namespace wizard {
class UserSettings;
}

namespace kestrova_wizard::ui {

class DialogTargetChooser;

class TovWizardApp {
public:
    // The exit code when the user confirmed the exit question; 0 in every other case.
    static constexpr int kExitConfirmed = 1;

    explicit TovWizardApp(std::vector<std::string> arguments);
    ~TovWizardApp();

    // Runs the program on the running QApplication; the process's exit code.
    int Run();

    // The settings the update server is read from: the program settings with the address
    // replaced by TOV_PACKAGES_URL or the user's "[Updater] PackagesUrl", and the publisher key
    // by the user's "[Updater] PublicKey", when they are set (TOV_PUBLIC_KEY still wins; the
    // settings file itself is never written); null when none is.
    static std::unique_ptr<Aini> ServerSettings();
    static std::unique_ptr<Aini> ServerSettings(const wizard::UserSettings& user);

private:
    const std::vector<std::string> arguments_;
    // The target choice dialogs, unless another choice (a test's) is installed.
    std::unique_ptr<DialogTargetChooser> dialogs_;
};

}  // namespace kestrova_wizard::ui
