#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace kestrova_wizard::ui {

class Banner;

// The frame shared by the wizard's dialogs: the title, the banner (when asked for), a body and
// a row of buttons at the bottom right, sized like the templates (343 by 220 dialog units).
class WizardDialog : public QDialog {
    Q_OBJECT
public:
    enum class WithBanner { kNo, kYes };

    explicit WizardDialog(WithBanner banner, QWidget* parent = nullptr);

    // The dialog's result codes, as the flows pass them on.
    static constexpr int kBack = 1;
    static constexpr int kCancel = 2;
    static constexpr int kDone = 3;

protected:
    QVBoxLayout* Body() const { return body_; }
    // A button at the end of the bottom row.
    QPushButton* AddButton(const char* objectName);
    // Runs once, after the window was first shown and painted (the templates' first
    // activation).
    virtual void OnFirstShown() {}

    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* body_;
    QHBoxLayout* buttons_;
    bool shown_ = false;
};

}  // namespace kestrova_wizard::ui
