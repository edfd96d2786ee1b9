/*
 * Routes every message box through one replaceable answerer. Current returns the installed
 * answerer or else a shared MessageBoxQuestions. AskYesNo and Tell translate the caption and text
 * keys before asking it.
 */
#include "tools/kestrova_wizard/ui/dialogs/Questions.h"

#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {
namespace {

// Set by Install and read by Current; not owned.
Questions* g_installed = nullptr;  // user-interface thread only

}  // namespace

Questions& Questions::Current() {
    // Built on first use and kept for the program's life, so Current always has an answerer.
    static MessageBoxQuestions messageBoxes;
    return g_installed ? *g_installed : messageBoxes;
}

void Questions::Install(Questions* questions) { g_installed = questions; }

QMessageBox::StandardButton MessageBoxQuestions::Ask(QWidget* parent, QMessageBox::Icon icon,
                                                     const QString& caption, const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // exec returns the chosen standard button as an int.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Defaults to No, so pressing Enter answers no; only Yes returns true.
bool AskYesNo(QWidget* parent, const char* captionKey, const char* textKey) {
    return Questions::Current().Ask(parent, QMessageBox::Question, Text(captionKey),
                                    Text(textKey), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
}

void Tell(QWidget* parent, QMessageBox::Icon icon, const char* captionKey, const char* textKey) {
    Questions::Current().Ask(parent, icon, Text(captionKey), Text(textKey), QMessageBox::Ok,
                             QMessageBox::Ok);
}

}  // namespace kestrova_wizard::ui
