// Pictures the program draws for itself at start-up.
#pragma once

#include <QIcon>
#include <QPixmap>

// 16 x 16 with transparency: a green "play" triangle.
QIcon StartGlyph();
// 16 x 16 with transparency: a red square.
QIcon StopGlyph();
// The about box's logo, 70 x 58.
QPixmap ProgramLogo();
