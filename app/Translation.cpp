// SPDX-License-Identifier: MIT
#include "app/Translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace {

// Where the build puts the translations among the program's resources.
constexpr const char* kTranslations = ":/i18n";

} // namespace

void InstallTranslation(QCoreApplication& application) {
    // Lives as long as the program: the application only keeps a pointer.
    static QTranslator translator;
    if (translator.load(QLocale(), "velmora", "_", kTranslations))
        application.installTranslator(&translator);
}
