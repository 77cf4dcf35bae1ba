// Text with Pango and Cairo. A family that is not installed falls back to a
// face fontconfig picks, so "宋体" still renders Chinese and Latin text.
// Both functions may run on any thread (Pango keeps a font map per thread).
#pragma once

#include <string>

#include "gfx/bitmap.h"

namespace gfx {

struct Font {
    std::string family;
    int pixelSize = 16;  // the em height in pixels; above 1024 set at 1024
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

struct TextSize {
    int width = 0;
    int height = 0;
};

// Loads the font configuration (the first text measured or drawn in the
// process does otherwise), so a thread of its own can do it while the caller
// does other work. Any thread; safe to call more than once.
void PrepareFonts();

// The logical size of `utf8` set on one line in `font`.
TextSize MeasureText(const std::string& utf8, const Font& font);

// `utf8` rendered on one line in `argb`, on a transparent bitmap of its
// measured size (antialiased edges in the alpha channel).
Bitmap RenderText(const std::string& utf8, const Font& font, Argb argb);

}  // namespace gfx
