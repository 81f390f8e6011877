// SPDX-License-Identifier: MIT
#include "tests/support/MessageBoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

namespace {

constexpr const char* kSeenProperty = "seenByMessageBoxWatcher";

std::vector<QMessageBox*> VisibleBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

} // namespace

MessageBoxWatcher::MessageBoxWatcher() {
    qApp->installEventFilter(this);
}

MessageBoxWatcher::~MessageBoxWatcher() {
    if (qApp)
        qApp->removeEventFilter(this);
}

// A box that is shown is looked at once its own message loop runs, so that
// pressing its button ends that loop.
bool MessageBoxWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
        QTimer::singleShot(0, this, [this] { Poll(); });
    return false;
}

int MessageBoxWatcher::OpenBoxes() {
    return static_cast<int>(VisibleBoxes().size());
}

void MessageBoxWatcher::CloseAll() {
    for (QMessageBox* box : VisibleBoxes())
        box->button(QMessageBox::Ok)->click();
}

void MessageBoxWatcher::Poll() {
    for (QMessageBox* box : VisibleBoxes()) {
        // A property, not the address: a later box may take the same memory.
        if (box->property(kSeenProperty).toBool())
            continue;
        box->setProperty(kSeenProperty, true);
        Box seen{box->windowTitle(), box->text()};
        seen_.push_back(seen);
        if (onBox(seen))
            box->button(QMessageBox::Ok)->click();
    }
}
