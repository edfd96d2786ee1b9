/*
 * Lays out the shared result dialog and turns outcome lines into its list. The constructor builds
 * the result label, a hidden scrolling list and Close. SetUninstall picks the text key, and
 * SetOutcomes asks the subclass's _Lines for plain lines, keeps them and renders them with
 * OutcomeHtml, which reads the leading bullet and the indentation as markup.
 */
#include "tools/kestrova_wizard/ui/dialogs/InstResultDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tools/kestrova_wizard/ui/shared/Texts.h"

namespace kestrova_wizard::ui {

QString PackageLabel(const updaterlib::PackageOutcome& outcome, const std::string& version) {
    // The title wins and the internal name stands in when there is none; an empty version adds no
    // trailing space.
    QString label = QString::fromStdString(outcome.title.empty() ? outcome.name : outcome.title);
    if (!version.empty()) label += ' ' + QString::fromStdString(version);
    return label;
}

InstResultDialog::InstResultDialog(const char* installKey, const char* uninstallKey,
                                   QWidget* parent)
    : WizardDialog(WithBanner::kYes, parent), installKey_(installKey), uninstallKey_(uninstallKey) {
    // Children belong to the dialog (Qt parent ownership).
    result_ = new QLabel(this);
    result_->setObjectName("resultLabel");
    result_->setWordWrap(true);
    result_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont larger = result_->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.15);
    result_->setFont(larger);

    // Created without a parent because setWidget below hands it to the scroll area.
    list_ = new QLabel;
    list_->setObjectName("outcomeList");
    list_->setTextFormat(Qt::RichText);
    list_->setWordWrap(true);
    list_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    list_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("outcomeScroll");
    scroll_->setWidget(list_);  // the scroll area owns the list
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAccessibleName(Text("DLG_RES_DETAILS"));
    // Hidden until SetOutcomes supplies at least one line.
    scroll_->hide();

    Body()->addSpacing(fontMetrics().height());
    Body()->addWidget(result_);
    // Stretch 1 gives the list the spare height, so a long list scrolls inside the dialog rather
    // than growing it.
    Body()->addWidget(scroll_, 1);
    Body()->addStretch(0);

    close_ = AddButton("closeButton");
    close_->setText(Text("BTN_CLOSE"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, [this] { done(kDone); });
    // Sets the install text so the label is never blank. _Lines is pure virtual and cannot be
    // dispatched from this constructor, so outcomes arrive later through SetOutcomes.
    SetUninstall(false);
}

void InstResultDialog::SetUninstall(bool uninstall) {
    uninstall_ = uninstall;
    result_->setText(Text(uninstall ? uninstallKey_ : installKey_));
}

void InstResultDialog::SetOutcomes(const updaterlib::PackageOutcomes& outcomes, bool device) {
    lines_ = _Lines(outcomes, device);
    list_->setText(OutcomeHtml(lines_));
    scroll_->setVisible(!lines_.isEmpty());
}

QString OutcomeHtml(const QStringList& lines) {
    // Headings in bold, "• " lines as list items (a wrapped line stays indented), indented
    // lines as a second line of the item before them.
    QString html;
    bool inList = false;
    bool inItem = false;
    auto closeItem = [&] {
        if (inItem) html += QStringLiteral("</li>");
        inItem = false;
    };
    auto closeList = [&] {
        closeItem();
        if (inList) html += QStringLiteral("</ul>");
        inList = false;
    };
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("\u2022 "))) {
            closeItem();
            if (!inList) html += QStringLiteral("<ul style=\"margin-left:0; -qt-list-indent:1\">");
            inList = true;
            inItem = true;
            html += QStringLiteral("<li>") + line.mid(2).toHtmlEscaped();
        } else if (line.startsWith(' ') && inItem) {
            html += QStringLiteral("<br>") + line.trimmed().toHtmlEscaped();
        } else {
            closeList();
            html += QStringLiteral("<p><b>") + line.toHtmlEscaped() + QStringLiteral("</b></p>");
        }
    }
    // Closes whatever item and list are still open after the last line.
    closeList();
    return html;
}

}  // namespace kestrova_wizard::ui
