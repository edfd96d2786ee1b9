#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kestrova_wizard::ui {

// The small window without buttons shown while the wizard connects to a device and asks it for
// its volumes. That work blocks the user-interface thread, so ShowNow paints it at once.
class ConnDevSplashDlg : public QDialog {
    Q_OBJECT
public:
    explicit ConnDevSplashDlg(QWidget* parent = nullptr);

    // Centred on the screen, above all windows, shown, in front and painted before it returns.
    void ShowNow();

private:
    QLabel* message_;
    QPushButton* cancel_;  // kept hidden, without an action
};

}  // namespace kestrova_wizard::ui
