// SPDX-License-Identifier: MIT
#pragma once

class QCoreApplication;

// The clock's own texts beside the described ones (the status line's tooltip)
// in the desktop's language, where the clock has a translation for it
// (translations/, built into the program); English otherwise. The window's
// caption, the status texts, the telegrams and the log stay as they are.
// Installed once, after the application object is made.
void InstallTranslation(QCoreApplication& application);
