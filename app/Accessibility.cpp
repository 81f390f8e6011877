// SPDX-License-Identifier: MIT
#include "app/Accessibility.h"

#include "app/MainForm.h"
#include "platform/window/Label.h"

#include <QAccessibleWidget>

namespace {

// The time display: its name is what it shows now ("16:37:05"), since a
// screen reader speaks a label's name and never reads it as a value; its
// description says what the time is and how far to trust it. What it shows
// is also its text, which screen readers read from a static text: read-only,
// no cursor, no selection.
class TimeDisplay : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // A label: assistive clients on Linux know no role for a clock, and the
    // one Qt has reaches them as "unknown".
    explicit TimeDisplay(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
        case QAccessible::Value:
            return Shown();
        case QAccessible::Description: {
            // Plain text, one sentence after the other: never markup.
            const QString what = widget()->accessibleName();
            const QString tip = widget()->toolTip();
            return tip.isEmpty() ? what : what + ". " + tip;
        }
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QString text(int startOffset, int endOffset) const override {
        return Shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Shown().size()); }
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QString Shown() const { return static_cast<QLabel*>(widget())->text(); }
};

QAccessibleInterface* ClockParts(const QString& /*className*/, QObject* object) {
    // A plain widget is announced as a "filler": the clock's is its window.
    if (auto* form = dynamic_cast<TMainForm*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    // The window's own time display only: the status line's panels are
    // labels too, and stay the labels they are.
    if (auto* label = dynamic_cast<TLabel*>(object))
        return new TimeDisplay(label);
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

void AnnounceTimeShown(QLabel& display) {
    QAccessibleEvent event(&display, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}
