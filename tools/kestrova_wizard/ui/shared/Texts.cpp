/*
 * Looks up the wizard's texts in the locale manager and loads Qt's own translations for the chosen
 * language. Text returns an empty string when no manager exists. InstallQtTranslations keeps at
 * most one translator installed and removes the previous one first.
 */
#include "tools/kestrova_wizard/ui/shared/Texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"
#include "quorvalib/localization/LanguageTable.h"
#include "quorvalib/localization/LocaleManager.h"

TOV_DEFINE_LOG_CHANNEL(WizardTexts);

namespace kestrova_wizard::ui {

using quorvalib::localization::LocaleManager;

QString Text(const char* key) {
    const LocaleManager* locales = LocaleManager::Instance();
    if (!locales) return {};
    return QString::fromStdU16String(locales->GetText(key));
}

bool InstallQtTranslations(uint32_t lcid) {
    // Owned here for the life of the program; replaced when the language changes.
    static std::unique_ptr<QTranslator> installed;
    // The old translator is removed even when the new language has no translations, so English or
    // an unknown id leaves Qt untranslated.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const auto* language = quorvalib::localization::FindLanguage(lcid);
    // English needs no translator; false here means nothing was installed, not a failure.
    if (!language || lcid == LocaleManager::kEnglish) return false;
    // "cs_CZ.UTF-8" names the locale "cs_CZ".
    const QString posix = QString::fromLatin1(language->posixName).section('.', 0, 0);
    auto translator = std::make_unique<QTranslator>();
    // Tries file names built from "qtbase", "_" and the locale, such as qtbase_cs, in Qt's
    // translations folder.
    if (!translator->load(QLocale(posix), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        TOV_LOG_INFO(WizardTexts, "No Qt translations for %s.", posix.toStdString());
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    // Kept only after a successful install, so installed never holds a translator that is not
    // installed.
    installed = std::move(translator);
    return true;
}

}  // namespace kestrova_wizard::ui
