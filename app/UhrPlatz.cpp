// SPDX-License-Identifier: MIT
#include "app/UhrPlatz.h"

#include <algorithm>

namespace {

constexpr QSize kLayout{335, 84}; // the client area the layout was made for
constexpr QPoint kLayoutPlace{56, 0};
constexpr int kStatusHeight = 19;

} // namespace

QPoint UhrPlatz(QSize client, QSize display, bool fontOfTheLayout) {
    const int above = client.height() - kStatusHeight; // room above the status bar
    int x = 0;
    int y = 0;
    if (fontOfTheLayout) {
        x = kLayoutPlace.x() + (client.width() - kLayout.width()) / 2;
        y = kLayoutPlace.y() + (client.height() - kLayout.height()) / 2;
    } else {
        x = (client.width() - display.width()) / 2;
        y = (above - display.height()) / 2;
    }
    // Never above or left of the client area, whatever the size.
    return {std::max(x, 0), std::max(y, 0)};
}
