#pragma once

// Drives modal windows in tests: each step runs, queued, when a window with its object name is
// shown, in the order given; windows not named by the next step are left alone.
//
//   WindowScript script;
//   script.On("dlgInstStep1", [](QWidget* w) { Click(w, "nextButton"); });
//   RunTargetChoice(options);               // returns when the script has ended it

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <deque>
#include <functional>
#include <string>

namespace kestrova_wizard::ui::testing {

class WindowScript : public QObject {
public:
    using Action = std::function<void(QWidget*)>;

    WindowScript() { qApp->installEventFilter(this); }
    ~WindowScript() override { qApp->removeEventFilter(this); }

    void On(const char* objectName, Action action) { steps_.push_back({objectName, std::move(action)}); }
    bool Done() const { return steps_.empty(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !steps_.empty() && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() &&
            watched->objectName().toStdString() == steps_.front().name) {
            Step step = std::move(steps_.front());
            steps_.pop_front();
            auto* window = static_cast<QWidget*>(watched);
            QMetaObject::invokeMethod(
                this, [window, action = std::move(step.action)] { action(window); },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    struct Step {
        std::string name;
        Action action;
    };
    std::deque<Step> steps_;
};

inline void Click(QWidget* window, const char* buttonName) {
    auto* button = window->findChild<QPushButton*>(buttonName);
    if (button) button->click();
}

}  // namespace kestrova_wizard::ui::testing
