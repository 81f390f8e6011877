// SPDX-License-Identifier: MIT
#include "app/OneClock.h"

#include "app/Configuration.h"
#include "platform/window/DisplayGuard.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <unistd.h>

std::string OneClockKey(const std::string& argument) {
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal")
        return {};
    const QFileInfo file(QString::fromStdString(KonfigurationsDateiName(argument)));
    // The file as the system finds it, so that a link or "./" names it once.
    const QString path = file.exists() ? file.canonicalFilePath() : file.absoluteFilePath();
    return std::to_string(getuid()) + '\n' + DisplayGuard::NamedDisplay() + '\n' +
           path.toStdString();
}
