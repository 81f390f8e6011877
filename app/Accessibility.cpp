// SPDX-License-Identifier: MIT
#include "app/Accessibility.h"

#include "app/MainForm.h"
#include "platform/window/Label.h"

#include <QAccessibleWidget>

namespace {

// A label whose name says what it shows, and whose value is what it shows
// now ("Uhrzeit", "16:37:05"); without a name of its own, its text is both.
// What it shows is also its text, which screen readers read from a static
// text: read-only, no cursor, no selection.
class NamedLabel : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit NamedLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return Shown();
        if (kind == QAccessible::Name)
            return widget()->accessibleName().isEmpty() ? Shown() : widget()->accessibleName();
        return QAccessibleWidget::text(kind);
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
