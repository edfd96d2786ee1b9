#pragma once

// Every message box of the wizard goes through here, so that tests answer them without a
// person. The real answerer shows a QMessageBox with the translated caption and text.
//
//   if (AskYesNo(this, "MB_CAP_TOV", "MB_TEXT_Q_INSTEND")) { ... }
//   Tell(this, QMessageBox::Critical, "MB_CAP_ERROR", "MB_TEXT_NOSPACE");

#include <QMessageBox>
#include <QString>

class QWidget;

namespace kestrova_wizard::ui {

class Questions {
public:
    virtual ~Questions() = default;

    // Shows the message and returns the button the user chose.
    virtual QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& caption, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) = 0;

    // The answerer in use: message boxes unless a test installed another.
    static Questions& Current();
    // Not owned; null restores the message boxes. User-interface thread only.
    static void Install(Questions* questions);
};

class MessageBoxQuestions final : public Questions {
public:
    QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon,
                                    const QString& caption, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override;
};

// The question icon with Yes and No, caption and text by key; true for Yes.
bool AskYesNo(QWidget* parent, const char* captionKey, const char* textKey);
// A message with an OK button, caption and text by key.
void Tell(QWidget* parent, QMessageBox::Icon icon, const char* captionKey, const char* textKey);

}  // namespace kestrova_wizard::ui
