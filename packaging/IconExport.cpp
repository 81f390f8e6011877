// SPDX-License-Identifier: MIT
// Writes the window icon, as compiled into the clock, to a PNG file: the 32 x 32
// icon of the icon theme is then the window icon pixel for pixel.

#include "packaging/velmora.xpm"

#include <QImage>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    const QImage icon(velmora_xpm);
    if (icon.isNull() || !icon.save(argv[1], "PNG")) {
        std::fprintf(stderr, "%s: cannot write the icon to %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
