// SPDX-License-Identifier: MIT
#include "app/Accessibility.h"

#include "app/MainForm.h"
#include "platform/Label.h"

#include <QAccessibleWidget>

namespace {

// A label whose name says what it shows, and whose value is what it shows
// now ("Uhrzeit", "16:37:05"); without a name of its own, its text is both.
class NamedLabel : public QAccessibleWidget {
public:
    explicit NamedLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        const QString shown = static_cast<QLabel*>(widget())->text();
        if (kind == QAccessible::Value)
            return shown;
        if (kind == QAccessible::Name)
            return widget()->accessibleName().isEmpty() ? shown : widget()->accessibleName();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* ClockParts(const QString& /*className*/, QObject* object) {
    // A plain widget is announced as a "filler": the clock's is its window.
    if (auto* form = dynamic_cast<TMainForm*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    // Whether it has its name yet or not: the interface is made once.
    if (auto* label = dynamic_cast<TLabel*>(object))
        return new NamedLabel(label);
    return nullptr;
}

} // namespace

void InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(ClockParts);
        return true;
    }();
    (void)installed;
}
