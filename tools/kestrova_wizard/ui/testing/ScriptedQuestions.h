#pragma once

// Answers the wizard's message boxes in tests: records every question and gives the answers
// queued by the test (No, or OK, once the queue is empty).
//
//   ScriptedQuestions questions;            // installed until it goes out of scope
//   questions.answers.push_back(QMessageBox::Yes);
//   ... ; EXPECT_EQ(questions.asked.at(0).text, "Do you really want to end the installation?");

#include <QMessageBox>
#include <deque>
#include <functional>
#include <vector>

#include "tools/kestrova_wizard/ui/dialogs/Questions.h"

namespace kestrova_wizard::ui::testing {

class ScriptedQuestions final : public Questions {
public:
    struct Asked {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    ScriptedQuestions() { Questions::Install(this); }
    ~ScriptedQuestions() override { Questions::Install(nullptr); }

    QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon icon, const QString& caption,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton) override {
        asked.push_back({icon, caption, text, buttons});
        if (onAsk) onAsk(asked.back());
        if (answers.empty()) {
            return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
        }
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<QMessageBox::StandardButton> answers;
    std::vector<Asked> asked;
    // Runs while the question is "open", before it is answered.
    std::function<void(const Asked&)> onAsk;
};

}  // namespace kestrova_wizard::ui::testing
