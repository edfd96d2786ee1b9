#pragma once

#include "tools/kestrova_wizard/ui/shared/WizardDialog.h"
#include "tools/kestrova_wizard/ui/steps/TargetChoiceContext.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace kestrova_wizard::ui {

// The first step of the target choice: install on a memory card (a drive of this computer) or
// directly on the connected device. Next runs the second step for that kind; its Back shows
// this step again. Results: 1 back, 2 cancelled, 3 a target was chosen.
class DlgInstStep1 : public WizardDialog {
    Q_OBJECT
public:
    explicit DlgInstStep1(const TargetChoiceContext& context, QWidget* parent = nullptr);

    // Shows this step until it ends; Next runs the second step for the chosen kind, and its
    // Back brings this step back with the kind still chosen.
    int Run();

    bool DeviceChosen() const;

    // The close box and Escape: the closing rule of the target choice.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kNext = 4;  // this window closed for the second step

    const TargetChoiceContext context_;
    bool firstShow_ = true;
    QLabel* question_;
    QRadioButton* card_;
    QLabel* cardLabel_;
    QRadioButton* device_;
    QLabel* remoteApiRequired_;
    QPushButton* back_;
    QPushButton* next_;
};

}  // namespace kestrova_wizard::ui
