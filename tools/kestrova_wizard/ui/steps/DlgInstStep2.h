#pragma once

#include <vector>

#include "tools/install_target/LogicalDrive.h"
#include "tools/kestrova_wizard/ui/shared/WizardDialog.h"
#include "tools/kestrova_wizard/ui/steps/TargetChoiceContext.h"
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kestrova_wizard::ui {

// The second step of the target choice: the device's volumes or the removable drives with
// their free space, one preselected; Next makes the chosen one the selected target when it has
// the required room. Results: 1 back (also when the user gave up connecting), 2 cancelled, 3 a
// target was chosen.
// What a drive is called in the list: its volume's label, else its folder's name.
QString DriveName(const QString& root);

class DlgInstStep2 : public WizardDialog {
    Q_OBJECT
public:
    // Builds the list at once (for a device that connects, and may ask the user).
    DlgInstStep2(bool device, const TargetChoiceContext& context, QWidget* parent = nullptr);

    // Shows the step until it ends; back at once when the user gave up connecting.
    int Run();

    // The close box and Escape: the closing rule of the target choice.
    void reject() override;

    // The item texts, in the list's order.
    QStringList Items() const;
    QString SelectedItem() const;
    // The path of the selected drive or device volume (its tool tip).
    QString SelectedPath() const;

protected:
    void OnFirstShown() override;

private:
    // False when the user gave up connecting to the device.
    bool _BuildList();
    bool _BuildDeviceList();
    void _BuildDriveList();
    void _Refresh();
    void _Next();
    // The candidate index of the selected item, -1 for none.
    int _SelectedCandidate() const;
    // Selects the item of the candidate; the first item when it is none.
    void _Preselect(int candidate);

    const bool device_;
    const TargetChoiceContext context_;
    std::vector<DeviceVolume> volumes_;
    std::vector<LogicalDrive> drives_;
    bool gaveUp_ = false;

    QLabel* required_;
    QLabel* caption_;
    QComboBox* list_;
    QPushButton* refresh_;
    QPushButton* back_;
    QPushButton* next_;
};

}  // namespace kestrova_wizard::ui
