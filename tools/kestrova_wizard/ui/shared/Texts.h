#pragma once

// Window texts by key, and Qt's own translations for the selected language.
//
//   label->setText(Text("DLG_TI_SYNCING"));
//   InstallQtTranslations(1029);   // "Ano" and "Ne" on message box buttons

#include <QString>
#include <cstdint>

namespace kestrova_wizard::ui {

// The title of every window of the wizard.
inline constexpr const char* kWindowTitle = "Quorva Wizard";

// The localization manager's text for a key; empty when there is no manager or no text.
QString Text(const char* key);

// Replaces the Qt translations installed by an earlier call with those of the language (the
// system's "qtbase" catalogue). False when the system has none for it; Qt then speaks English.
bool InstallQtTranslations(uint32_t lcid);

}  // namespace kestrova_wizard::ui
