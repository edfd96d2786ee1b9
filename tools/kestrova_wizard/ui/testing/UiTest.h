#pragma once

// Shared by the window tests: the translations of the build's "locales/" folder, and waiting
// for a state of the windows while their events run.

#include <QApplication>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "quorvalib/localization/LocaleManager.h"
#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui::testing {

constexpr int kEnglish = 1033;
constexpr int kCzech = 1029;
constexpr int kLongWaitMs = 60000;  // only a real hang reaches it

// The translation files copied beside the test program, in the given language.
inline std::unique_ptr<quorvalib::localization::LocaleManager> LoadLocales(uint32_t lcid) {
    auto locales = std::make_unique<quorvalib::localization::LocaleManager>(
        Astring(QCoreApplication::applicationDirPath().toStdString()));
    locales->SetLanguage(lcid);
    InstallQtTranslations(lcid);
    return locales;
}

// Runs the window events until the condition holds; false after the long bound.
inline bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kLongWaitMs);
}

}  // namespace kestrova_wizard::ui::testing
