#pragma once

// What a screen reader and a keyboard user meet in a window: the controls they would reach
// without a name, and the controls the Tab key walks through.

#include <QAccessible>
#include <QApplication>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>
#include <QtTest/QTest>

namespace kestrova_wizard::ui::testing {

inline QString NameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                          : widget->objectName();
}

// Focusable shown controls whose accessible name (own text, set name or buddy label) is empty.
inline QStringList UnnamedControls(const QWidget& root) {
    QStringList unnamed;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || widget->focusPolicy() == Qt::NoFocus) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            unnamed << NameOf(widget);
        }
    }
    return unnamed;
}

// The controls Tab should reach: shown, enabled, taking focus by Tab; of a group of radio
// buttons only the checked one (the arrows move within the group).
inline QStringList TabbableControls(const QWidget& root) {
    QStringList controls;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || !widget->isEnabled()) continue;
        if (!(widget->focusPolicy() & Qt::TabFocus)) continue;
        if (const auto* radio = qobject_cast<QRadioButton*>(widget); radio && !radio->isChecked()) {
            continue;
        }
        controls << NameOf(widget);
    }
    controls.sort();
    return controls;
}

// Shows the window and presses Tab until the focus comes back; the controls it visited, sorted.
inline QStringList TabWalk(QWidget& window) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return {"<window not active>"};
    if (!QApplication::focusWidget()) window.nextInFocusChain()->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (int step = 0; step < 100; ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) break;
        const QString name = NameOf(focus);
        if (visited.contains(name)) break;
        visited << name;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    visited.sort();
    return visited;
}

}  // namespace kestrova_wizard::ui::testing
