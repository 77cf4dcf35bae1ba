#include "gfx/text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>

namespace gfx {

namespace {

// A rendered line wider or taller than this is cut: no picture of the
// system is larger, and it keeps a runaway string from allocating gigabytes.
constexpr int kMaxTextSide = 16384;
constexpr long long kMaxTextPixels = 64LL * 1000 * 1000;
// Larger ems are set at this size: FreeType would rasterise a glyph of a
// huge em whole before Cairo clips it, and no frame shows more.
constexpr int kMaxPixelSize = 1024;

struct Line {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    PangoLayout* layout = nullptr;

    ~Line() {
        if (layout != nullptr) {
            g_object_unref(layout);
        }
        if (cr != nullptr) {
            cairo_destroy(cr);
        }
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
    }
};

// Lays `utf8` out on `cr`. Measuring and drawing use the same options, so a
// measured size is the size drawn.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& utf8, const Font& font) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(options);

    PangoFontDescription* desc = pango_font_description_new();
    // fontconfig replaces a family that is not installed and Pango takes
    // each missing glyph from a face that has it, so any name renders.
    pango_font_description_set_family(desc, font.family.empty() ? "Sans" : font.family.c_str());
    pango_font_description_set_absolute_size(
        desc, double(std::min(font.pixelSize, kMaxPixelSize)) * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);

    if (font.underline) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    // One line whatever the text holds; broken UTF-8 shows replacement marks
    // instead of being refused.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    gchar* valid = g_utf8_make_valid(utf8.data(), gssize(utf8.size()));
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
    return layout;
}

bool Prepare(Line& line, int width, int height, const std::string& utf8, const Font& font) {
    line.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(line.surface) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    line.cr = cairo_create(line.surface);
    if (cairo_status(line.cr) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    line.layout = MakeLayout(line.cr, utf8, font);
    return line.layout != nullptr;
}

}  // namespace

void PrepareFonts() {
    // The configuration is process-wide; Pango's per-thread font maps take
    // it from there.
    FcInit();
}

TextSize MeasureText(const std::string& utf8, const Font& font) {
    if (font.pixelSize <= 0) {
        return {};
    }
    Line line;
    if (!Prepare(line, 1, 1, utf8, font)) {
        return {};
    }
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(line.layout, nullptr, &logical);
    return {std::max(logical.width, 0), std::max(logical.height, 0)};
}

Bitmap RenderText(const std::string& utf8, const Font& font, Argb argb) {
    const TextSize size = MeasureText(utf8, font);
    const int height = std::min(size.height, kMaxTextSide);
    const int width =
        height > 0 ? std::min<long long>({size.width, kMaxTextSide, kMaxTextPixels / height}) : 0;
    if (width <= 0 || height <= 0) {
        return Bitmap();
    }
    Line line;
    if (!Prepare(line, width, height, utf8, font)) {
        return Bitmap();
    }
    // Drawn opaque in one colour, so a premultiplied pixel's alpha is the
    // glyph coverage and its straight colour is that colour exactly (dividing
    // the premultiplied channels back would only add rounding); the colour's
    // own alpha scales the coverage.
    const uint8_t red = uint8_t(argb >> 16);
    const uint8_t green = uint8_t(argb >> 8);
    const uint8_t blue = uint8_t(argb);
    const uint32_t alpha = argb >> 24;
    cairo_set_source_rgb(line.cr, red / 255.0, green / 255.0, blue / 255.0);
    pango_cairo_show_layout(line.cr, line.layout);
    cairo_surface_flush(line.surface);

    Bitmap out(width, height);
    const uint8_t* data = cairo_image_surface_get_data(line.surface);
    const int stride = cairo_image_surface_get_stride(line.surface);
    for (int y = 0; y < height; ++y) {
        // Cairo's ARGB32: premultiplied, native-endian 0xAARRGGBB.
        const uint32_t* src = reinterpret_cast<const uint32_t*>(data + ptrdiff_t(y) * stride);
        Argb* dst = out.Row(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t coverage = src[x] >> 24;
            if (coverage == 0) {
                continue;
            }
            const uint32_t a = (coverage * alpha + 127) / 255;
            dst[x] = MakeArgb(uint8_t(a), red, green, blue);
        }
    }
    return out;
}

}  // namespace gfx
