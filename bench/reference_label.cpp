// SPDX-License-Identifier: MIT
// The baseline for the clock's idle cost: the least a Qt program that shows
// the time needs, a label whose text a precise 1 s timer sets.

#include <QApplication>
#include <QLabel>
#include <QTime>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QLabel label;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { label.setText(QTime::currentTime().toString("hh:mm:ss")); });
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(1000);
    label.show();
    return application.exec();
}
