/*
 * Writes PDF files through cairo and Pango: wrapped text, filled rectangles, batched lines, scaled
 * images, paragraphs that continue on new pages, and bands (rows of cells with borders). A
 * TPdfDocument holds the process-wide DocumentLock from construction to destruction, draws into a
 * temporary file that BeginDoc creates beside the target, and only EndDoc renames it over the
 * target; a document destroyed before EndDoc succeeds removes that file. m_y is the running
 * vertical position that TextRect, Paragraph and TBand::Output read and advance, and NewPage
 * resets it on a fresh page. Styles arrive as "key=value;..." text parsed by ParseStyle, and every
 * length is in tenths of a millimetre until Pt converts it for drawing.
 */
#include "platform/pdf/PdfDocument.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <unicode/ulocdata.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "platform/Strings.h"
#include "platform/Utf8.h"

namespace platform::pdf {

namespace {

// Tenths of a millimetre to points (the PDF user unit).
constexpr double kPointsPerUnit = 72.0 / 254.0;

// Example: 254 units (one inch) give 72 points.
double Pt(int units) { return units * kPointsPerUnit; }
int UnitsOfPango(int pangoUnits)
{
    // The inverse of Pt for Pango's scaled units: a height of 12 points is 12 * PANGO_SCALE and
    // comes back as lround(12 / 0.2835) = 42 units.
    return static_cast<int>(std::lround(pangoUnits / double(PANGO_SCALE) / kPointsPerUnit));
}

// The one process-wide lock of the drawing library.
std::mutex& DocumentLock()
{
    // Each TPdfDocument keeps this locked for its whole life through TImpl::lock, and WarmUp takes
    // it too, so a second document or a warm-up waits until the first document is destroyed.
    static std::mutex mutex;
    return mutex;
}

// The font map every document uses (made once, kept for the life of the process, used under DocumentLock).
PangoFontMap* FontMap()
{
    // Created on first use and never freed; every context made from it shares the fonts it has
    // loaded.
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

// The families every font name maps to; the Han forms follow the document's language.
std::string FamilyList(const std::string& language)
{
    // Only the prefix of the lower-cased tag counts: "ja-JP" gives JP, "ko" gives KR, "zh-Hant-TW"
    // or "zh-tw" gives TC, only the exact "zh-hk" gives HK, and everything else, "zh-cn" included,
    // keeps SC.
    const std::string lower = LowerCase(language);
    std::string cjk = "Noto Sans CJK SC";
    if (lower.rfind("ja", 0) == 0)
        cjk = "Noto Sans CJK JP";
    else if (lower.rfind("ko", 0) == 0)
        cjk = "Noto Sans CJK KR";
    else if (lower == "zh-hant" || lower == "zh-tw" || lower.rfind("zh-hant", 0) == 0)
        cjk = "Noto Sans CJK TC";
    else if (lower == "zh-hk")
        cjk = "Noto Sans CJK HK";
    // A comma-separated list that Pango reads as fallbacks in order, so a character missing from
    // Noto Sans is looked up in the following script families, with the chosen CJK family last.
    return "Noto Sans,Noto Sans Arabic,Noto Sans Hebrew,Noto Sans Devanagari,Noto Sans Bengali,Noto Sans Thai,"
           "Noto Sans Armenian,Noto Sans Georgian,Noto Sans Tamil,Noto Sans Ethiopic," +
           cjk;
}

int ToInt(std::string_view key, const std::string& value)
{
    try {
        std::size_t used = 0;
        // The whole string must be consumed: "12" passes, while "12px" stops with used == 2 and
        // falls through to the throw, as does anything stoi rejects or cannot fit in an int.
        const int n = std::stoi(value, &used);
        if (used == value.size()) return n;
    } catch (const std::exception&) {}
    throw EPdfError("Style value of " + std::string(key) + " is not a number: '" + value + "'");
}

double ToDouble(std::string_view key, const std::string& value)
{
    try {
        std::size_t used = 0;
        const double d = std::stod(value, &used);
        // Accepted range is 0 up to but not including 1000; "1e3", "inf", "nan" and negatives all
        // end in the throw.
        if (used == value.size() && std::isfinite(d) && d >= 0 && d < 1000) return d;
    } catch (const std::exception&) {}
    throw EPdfError("Style value of " + std::string(key) + " is not a size: '" + value + "'");
}

bool ToBool(std::string_view key, const std::string& value)
{
    // Case-insensitive words or the digits 0 and 1; any other text such as "yes" or "2" throws.
    if (value == "1" || SameText(value, "true")) return true;
    if (value == "0" || SameText(value, "false")) return false;
    throw EPdfError("Style value of " + std::string(key) + " is not 0 or 1: '" + value + "'");
}

TColor ToColor(std::string_view key, const std::string& value)
{
    static const std::pair<const char*, TColor> names[] = {
        {"black", {0, 0, 0}},      {"white", {255, 255, 255}}, {"silver", {192, 192, 192}}, {"gray", {128, 128, 128}},
        {"grey", {128, 128, 128}}, {"red", {255, 0, 0}},       {"maroon", {128, 0, 0}},     {"green", {0, 128, 0}},
        {"lime", {0, 255, 0}},     {"blue", {0, 0, 255}},      {"navy", {0, 0, 128}},       {"yellow", {255, 255, 0}},
        {"olive", {128, 128, 0}},  {"purple", {128, 0, 128}},  {"fuchsia", {255, 0, 255}},  {"teal", {0, 128, 128}},
        {"aqua", {0, 255, 255}},
    };
    std::string name = LowerCase(value);
    // Delphi-style names lose their "cl" prefix, so "clSilver" matches "silver".
    if (name.rfind("cl", 0) == 0) name = name.substr(2);  // clSilver
    for (const auto& [n, color] : names)
        if (name == n) return color;
    // Not a name: three comma-separated numbers are red, green and blue, each trimmed and within
    // 0..255, e.g. "255, 128, 0"; one number is decoded by ColorFromNumber; any other count, or a
    // negative single number, throws.
    const std::vector<std::string> parts = SplitText(value, ',');
    if (parts.size() == 3) {
        TColor color;
        std::uint8_t* channels[] = {&color.r, &color.g, &color.b};
        for (int i = 0; i < 3; ++i) {
            const int v = ToInt(key, Trim(parts[static_cast<std::size_t>(i)]));
            if (v < 0 || v > 255) throw EPdfError("Style colour of " + std::string(key) + " out of range: " + value);
            *channels[i] = static_cast<std::uint8_t>(v);
        }
        return color;
    }
    if (parts.size() == 1) {
        const int v = ToInt(key, value);
        if (v >= 0) return ColorFromNumber(v);
    }
    throw EPdfError("Style value of " + std::string(key) + " is not a colour: '" + value + "'");
}

void ToBox(std::string_view key, const std::string& value, int (&box)[4])
{
    // One number sets all four sides; four set left, top, right, bottom in that order, the order
    // Paragraph and TBand::Output index the box by. Two or three numbers throw.
    const std::vector<std::string> parts = SplitText(value, ',');
    if (parts.size() == 1) {
        const int v = ToInt(key, Trim(parts[0]));
        for (int& side : box) side = v;
        return;
    }
    if (parts.size() != 4) throw EPdfError("Style value of " + std::string(key) + " needs 1 or 4 numbers: " + value);
    for (std::size_t i = 0; i < 4; ++i) box[i] = ToInt(key, Trim(parts[i]));
}

unsigned ToBorders(std::string_view key, const std::string& value)
{
    const std::string v = LowerCase(value);
    // An empty value means no borders; every other word not listed below throws.
    if (v == "none" || v.empty()) return kBorderNone;
    if (v == "rect" || v == "all" || v == "box") return kBorderLeft | kBorderTop | kBorderRight | kBorderBottom;
    if (v == "topbottom") return kBorderTop | kBorderBottom;
    if (v == "leftright") return kBorderLeft | kBorderRight;
    if (v == "left") return kBorderLeft;
    if (v == "top") return kBorderTop;
    if (v == "right") return kBorderRight;
    if (v == "bottom") return kBorderBottom;
    throw EPdfError("Style value of " + std::string(key) + " is not a border style: '" + value + "'");
}

TAlign ToAlign(std::string_view key, const std::string& value)
{
    const std::string v = LowerCase(value);
    // There is no justified layout: "justify" is drawn as left-aligned.
    if (v == "left" || v == "justify") return TAlign::Left;
    if (v == "right") return TAlign::Right;
    if (v == "center" || v == "centre") return TAlign::Center;
    throw EPdfError("Style value of " + std::string(key) + " is not an alignment: '" + value + "'");
}

// Line breaks as LF; bytes that are not UTF-8 replaced.
std::string LayoutText(const std::string& text)
{
    // CRLF is collapsed before lone CRs are replaced; the other order would turn "a\r\nb" into two
    // line breaks instead of one.
    std::string out = ReplaceAll(ToValidUtf8(text), "\r\n", "\n");
    std::replace(out.begin(), out.end(), '\r', '\n');
    return out;
}

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    // A short write becomes CAIRO_STATUS_WRITE_ERROR for cairo, so a full disk shows up as a
    // failed status when EndDoc checks the surface.
    return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                               : CAIRO_STATUS_WRITE_ERROR;
}

// Sink for the warm-up's throwaway PDF: every byte is accepted and dropped.
cairo_status_t WriteNowhere(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

// The number of colour components of a JPEG's frame (0 when the bytes are no JPEG or have no frame header).
int JpegComponents(const std::string& bytes)
{
    // The bytes must begin with the JPEG start-of-image marker FF D8; after it the loop walks
    // marker segments, each a FF byte, a marker byte and a big-endian length that counts itself
    // but not the two marker bytes.
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return 0;
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) != 0xFF) return 0;
        const unsigned marker = static_cast<unsigned char>(bytes[pos + 1]);
        // A repeated FF is fill before a marker and is skipped one byte at a time.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const std::size_t length =
            (static_cast<unsigned char>(bytes[pos + 2]) << 8) | static_cast<unsigned char>(bytes[pos + 3]);
        // Frame-header markers C0..CF, leaving out C4, C8 and CC, which share that range but carry
        // no frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The component count sits 9 bytes after the marker's FF: marker (2), length (2),
        // precision (1), height (2), width (2), then the count.
        if (frame) return pos + 9 < bytes.size() ? static_cast<unsigned char>(bytes[pos + 9]) : 0;
        // Reaching start-of-scan before any frame header, or a length below 2, which could not
        // even hold itself, ends the walk with 0.
        if (marker == 0xDA || length < 2) return 0;
        // Example: a segment at pos 2 with length 16 moves pos to 20, the next FF.
        pos += 2 + length;
    }
    return 0;
}

// A picture decoded into a cairo surface (premultiplied ARGB).
cairo_surface_t* SurfaceOf(GdkPixbuf* pixbuf)
{
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    cairo_surface_t* surface =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    // A surface in an error state is returned as it is; DrawImage checks its status and drops it.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const guchar* in = pixels + static_cast<std::ptrdiff_t>(y) * rowstride;
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x, in += channels) {
            // A pixbuf without alpha counts every pixel as opaque; with alpha the fourth byte of
            // each pixel is used.
            std::uint32_t a = alpha ? in[3] : 255;
            // Premultiplied as cairo's ARGB32 expects: red 200 at alpha 128 is stored as 200 * 128
            // / 255 = 100.
            std::uint32_t r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace

// Red is the lowest byte, then green, then blue: 0xFF8000 gives red 0x00, green 0x80, blue 0xFF.
// Bits above the third byte are ignored.
TColor ColorFromNumber(long value)
{
    return TColor{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                  static_cast<std::uint8_t>((value >> 16) & 0xFF)};
}

// Applies the items of the text over a copy of the given style, left to right, so a later key
// overrides an earlier one; keys are case-insensitive, and the first unknown key or bad value
// throws without returning a partial style.
TStyle ParseStyle(std::string_view text, TStyle style)
{
    for (const std::string& item : SplitText(text, ';')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) continue;  // "0" and empty items
        const std::string key = Trim(item.substr(0, eq));
        const std::string value = Trim(item.substr(eq + 1));
        const std::string k = LowerCase(key);
        if (k == "fontname")
            style.fontName = value;
        else if (k == "fontsize")
            style.fontSize = ToDouble(key, value);
        else if (k == "fontbold")
            style.bold = ToBool(key, value);
        else if (k == "fontitalic")
            style.italic = ToBool(key, value);
        else if (k == "fontcolor")
            style.fontColor = ToColor(key, value);
        else if (k == "alignment")
            style.alignment = ToAlign(key, value);
        else if (k == "brushcolor")
            style.brushColor = ToColor(key, value);
        else if (k == "borderstyle")
            style.borders = ToBorders(key, value);
        else if (k == "bordercolor")
            style.borderColor = ToColor(key, value);
        else if (k == "bordermargins")
            ToBox(key, value, style.borderMargins);
        else if (k == "margins")
            ToBox(key, value, style.margins);
        else if (k == "spacebefore")
            style.spaceBefore = ToInt(key, value);
        else if (k == "spaceafter")
            style.spaceAfter = ToInt(key, value);
        else
            throw EPdfError("Unknown style key: '" + key + "'");
    }
    return style;
}

TPageSize PaperSizeOf(const std::string& localeName)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t height = 0, width = 0;
    // ICU reports the paper size in millimetres; a failure for the locale falls back to A4.
    ulocdata_getPaperSize(localeName.c_str(), &height, &width, &status);
    if (U_FAILURE(status)) return kA4;
    // Only 279 by 216 millimetres gives kLetter; every other size the locale reports is treated as
    // A4.
    if (height == 279 && width == 216) return kLetter;
    return kA4;
}

struct TPdfDocument::TImpl {
    // Declared first, so it is locked before any other member is set up and released only after
    // the destructor body has freed every cairo and Pango object.
    std::unique_lock<std::mutex> lock{DocumentLock()};
    std::string language;
    std::string createDate;
    std::string tempName;
    FILE* file = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    PangoContext* context = nullptr;
    std::string families;
    // Lines of one colour gather in one path, stroked once before anything else is drawn: a table's borders are
    // one stroke instead of one per cell side.
    bool linesPending = false;
    TColor lineColor;

    // Strokes the path that Line has been gathering with the colour and width Line set; every
    // drawing step other than Line calls this first, because a fill or a new page would otherwise
    // take in or lose the pending segments.
    void FlushLines()
    {
        if (!linesPending) return;
        cairo_stroke(cr);
        linesPending = false;
    }

    ~TImpl()
    {
        // Releases in reverse order of creation; finishing the surface writes what cairo still
        // holds into the file before it is closed. After a successful EndDoc every pointer here is
        // already null.
        if (context) g_object_unref(context);
        if (cr) cairo_destroy(cr);
        if (surface) {
            cairo_surface_finish(surface);
            cairo_surface_destroy(surface);
        }
        if (file) std::fclose(file);
    }

    PangoLayout* Layout(const std::string& text, int width, const TStyle& style) const
    {
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* font = pango_font_description_new();
        // The style's fontName plays no part: every text uses the document's family list, with
        // only weight, slant and size taken from the style.
        pango_font_description_set_family(font, families.c_str());
        pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(font, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        // Sizes are in points; anything below 1, including 0 from a style, is drawn at 1 point.
        pango_font_description_set_absolute_size(font, std::max(1.0, style.fontSize) * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        // The box width becomes the wrap width, at least one point; WORD_CHAR breaks between words
        // and splits a word only when it alone is wider than the box.
        pango_layout_set_width(layout, static_cast<int>(std::max(1.0, Pt(width)) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        // The base direction comes from the text itself, so Arabic or Hebrew lines are laid out
        // right to left.
        pango_layout_set_auto_dir(layout, TRUE);
        const std::string laid = LayoutText(text);
        pango_layout_set_text(layout, laid.c_str(), static_cast<int>(laid.size()));
        return layout;
    }
};

// ---- The font warm-up

void WarmUp()
{
    static std::once_flag once;
    // Runs once per process, under DocumentLock, drawing a short sample text at 9 points into a
    // PDF that WriteNowhere discards, so the shared font map has already loaded fonts for the
    // families of "en" before a real document needs them.
    std::call_once(once, [] {
        std::lock_guard<std::mutex> guard(DocumentLock());
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(WriteNowhere, nullptr, 100, 100);
        cairo_t* cr = cairo_create(surface);
        PangoContext* context = pango_font_map_create_context(FontMap());
        pango_cairo_update_context(cr, context);
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* font = pango_font_description_from_string(FamilyList("en").c_str());
        pango_font_description_set_absolute_size(font, 9 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout,
                              "Invoice \xD9\x81\xD8\xA7\xD8\xAA\xD9\x88\xD8\xB1\xD8\xA9 \xE5\x8F\x91\xE7\xA5\xA8", -1);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        g_object_unref(context);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
    });
}

// ---- The document

TPdfDocument::TPdfDocument(std::string fileName, TPageSize page, std::string language, std::string createDate)
    : m_impl(std::make_unique<TImpl>()), m_fileName(std::move(fileName)), m_page(page)
{
    // An empty language counts as "en" for both the family list and the Pango context.
    m_impl->language = language.empty() ? "en" : std::move(language);
    m_impl->createDate = std::move(createDate);
    m_impl->families = FamilyList(m_impl->language);
}

TPdfDocument::~TPdfDocument()
{
    // Both values are copied before the reset, since m_impl no longer exists afterwards; the
    // temporary file is removed only when EndDoc did not finish and BeginDoc got as far as
    // creating it.
    const std::string temp = m_impl->tempName;
    const bool ended = m_ended;
    m_impl.reset();  // finishes and closes what is open
    if (!ended && !temp.empty()) ::unlink(temp.c_str());
}

void TPdfDocument::RequireBegun() const
{
    // Holds between a successful BeginDoc and a successful EndDoc; before, after, or after a
    // failed EndDoc every call that checks this throws.
    if (!m_begun || m_ended) throw EPdfError("The document is not begun");
}

void TPdfDocument::BeginDoc()
{
    if (m_begun) throw EPdfError("The document is already begun");
    // Created with the process's usual mode (0666 less the umask), as any other file it writes: a web server running
    // as another user may have to serve it.
    std::string pattern;
    int fd = -1;
    // Names the file "<target>.tmp<pid>_<random>" and creates it with O_EXCL, trying again with a
    // new number only when the name exists; any other error ends the loop at once, so errno still
    // names that error in the message below.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        unsigned int salt = 0;
        // Should getrandom fail, the attempt number stands in for the random part, still giving a
        // different name on each try.
        if (::getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) salt = attempt;
        pattern = m_fileName + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(salt);
        fd = ::open(pattern.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw EPdfError("Cannot create a file beside " + m_fileName + ": " + std::strerror(errno));
    // Recorded before fdopen, so even a failure from here on leaves a name that the destructor
    // removes.
    m_impl->tempName = pattern;
    m_impl->file = ::fdopen(fd, "wb");
    if (!m_impl->file) {
        ::close(fd);
        throw EPdfError("Cannot open " + pattern);
    }
    m_impl->surface =
        cairo_pdf_surface_create_for_stream(WriteToFile, m_impl->file, Pt(m_page.width), Pt(m_page.height));
    if (cairo_surface_status(m_impl->surface) != CAIRO_STATUS_SUCCESS)
        throw EPdfError("Cannot start the document: " +
                        std::string(cairo_status_to_string(cairo_surface_status(m_impl->surface))));
    // An empty date leaves cairo's own creation and modification dates in place.
    if (!m_impl->createDate.empty()) {
        cairo_pdf_surface_set_metadata(m_impl->surface, CAIRO_PDF_METADATA_CREATE_DATE, m_impl->createDate.c_str());
        cairo_pdf_surface_set_metadata(m_impl->surface, CAIRO_PDF_METADATA_MOD_DATE, m_impl->createDate.c_str());
    }
    m_impl->cr = cairo_create(m_impl->surface);
    m_impl->context = pango_font_map_create_context(FontMap());
    // At 72 dpi one Pango point is one PDF point, the unit Pt converts to.
    pango_cairo_context_set_resolution(m_impl->context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    // With hinting off, glyph advances are the outline's own, so measured heights and widths match
    // what is drawn at any scale.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(m_impl->context, options);
    cairo_font_options_destroy(options);
    pango_context_set_language(m_impl->context, pango_language_from_string(m_impl->language.c_str()));
    pango_cairo_update_context(m_impl->cr, m_impl->context);
    m_begun = true;
    // Drawing starts on page 1 at the very top; the first paragraph or band supplies its own
    // margin through spaceBefore or its position.
    m_pages = 1;
    m_y = 0;
}

void TPdfDocument::EndDoc()
{
    RequireBegun();
    m_impl->FlushLines();
    // The last page is emitted and the context's status read before the context is destroyed,
    // because a drawing error is only visible on the context.
    cairo_show_page(m_impl->cr);
    const cairo_status_t drawn = cairo_status(m_impl->cr);
    cairo_destroy(m_impl->cr);
    m_impl->cr = nullptr;
    // Finishing makes cairo write the rest of the PDF through WriteToFile; a write error there
    // appears in the surface status.
    cairo_surface_finish(m_impl->surface);
    const cairo_status_t finished = cairo_surface_status(m_impl->surface);
    cairo_surface_destroy(m_impl->surface);
    m_impl->surface = nullptr;
    // The new document is on the disk before it replaces the old one.
    const bool flushed = std::fflush(m_impl->file) == 0 && ::fsync(::fileno(m_impl->file)) == 0;
    const bool closed = std::fclose(m_impl->file) == 0;
    m_impl->file = nullptr;
    if (drawn != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS)
        throw EPdfError("Cannot write the document: " +
                        std::string(cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : finished)));
    if (!flushed || !closed) throw EPdfError("Cannot write " + m_impl->tempName);
    // rename replaces an existing target in one step, so readers see either the old file or the
    // complete new one.
    if (std::rename(m_impl->tempName.c_str(), m_fileName.c_str()) != 0)
        throw EPdfError("Cannot replace " + m_fileName + ": " + std::strerror(errno));
    m_ended = true;
}

const TStyle& TPdfDocument::NamedStyle(const std::string& name) const
{
    auto found = m_styles.find(name);
    // Lookup is exact, by case as well; an unknown name throws instead of falling back.
    if (found == m_styles.end()) throw EPdfError("No style named " + name);
    return found->second;
}

void TPdfDocument::NewPage(int top)
{
    // Pending lines belong to the page being finished and are stroked before it is emitted.
    m_impl->FlushLines();
    cairo_show_page(m_impl->cr);
    ++m_pages;
    m_y = top;
}

int TPdfDocument::DrawText(const TRect& box, const std::string& text, const TStyle& style, bool clip)
{
    // The layout wraps at the box's width; DrawLayout draws it and returns its height in units.
    PangoLayout* layout = m_impl->Layout(text, box.right - box.left, style);
    const int height = DrawLayout(layout, box, style, clip);
    g_object_unref(layout);
    return height;
}

int TPdfDocument::DrawLayout(void* laidOut, const TRect& box, const TStyle& style, bool clip)
{
    m_impl->FlushLines();
    auto* layout = static_cast<PangoLayout*>(laidOut);
    cairo_t* cr = m_impl->cr;
    const int width = box.right - box.left;
    // Counts characters no font in the family list could show, adding up over the whole document.
    m_unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Cut off only a text that does not fit its box.
    PangoRectangle ink;
    pango_layout_get_extents(layout, &ink, nullptr);
    // A request to clip is kept only when the text is taller than the box or its ink reaches left
    // of 0 or past the box's width; a text that fits is drawn without a clip.
    clip = clip && (UnitsOfPango(logical.height) > box.bottom - box.top || ink.x < 0 ||
                    UnitsOfPango(ink.x + ink.width) > width);
    cairo_save(cr);
    if (clip) {
        cairo_rectangle(cr, Pt(box.left), Pt(box.top), Pt(width), Pt(box.bottom - box.top));
        cairo_clip(cr);
    }
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    // A layout has at least one line even for empty text, so the do-while always has a valid line.
    do {
        ShowLine(iter, box, style);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    cairo_restore(cr);
    // The full height of the text, even where the clip cut part of it off.
    return UnitsOfPango(logical.height);
}

void TPdfDocument::ShowLine(void* layoutIter, const TRect& box, const TStyle& style)
{
    auto* iter = static_cast<PangoLayoutIter*>(layoutIter);
    cairo_t* cr = m_impl->cr;
    cairo_set_source_rgb(cr, style.fontColor.r / 255.0, style.fontColor.g / 255.0, style.fontColor.b / 255.0);
    // The line placed by the physical alignment: the layout would swap left and right in a right-to-left line.
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle extent;
    pango_layout_line_get_extents(line, nullptr, &extent);
    // Positions are computed here from the line's own width rather than by Pango's alignment.
    // Centre example: a box of 1000 units is 283.46 points, so a 100-point line starts 91.73
    // points in.
    const double lineWidth = extent.width / double(PANGO_SCALE);
    double x = Pt(box.left);
    if (style.alignment == TAlign::Right)
        x = Pt(box.right) - lineWidth;
    else if (style.alignment == TAlign::Center)
        x = Pt(box.left) + (Pt(box.right - box.left) - lineWidth) / 2;
    const double baseline = Pt(box.top) + pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE);
    // Subtracting the line's logical x offset puts its logical left edge exactly at x; the
    // baseline is the layout's baseline offset from the box top.
    cairo_move_to(cr, x - extent.x / double(PANGO_SCALE), baseline);
    pango_cairo_show_layout_line(cr, line);
}

void TPdfDocument::FillRect(const TRect& rect, TColor color)
{
    // The rectangle would otherwise be added to the pending line path and filled together with it.
    m_impl->FlushLines();
    cairo_t* cr = m_impl->cr;
    cairo_set_source_rgb(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0);
    cairo_rectangle(cr, Pt(rect.left), Pt(rect.top), Pt(rect.right - rect.left), Pt(rect.bottom - rect.top));
    cairo_fill(cr);
}

void TPdfDocument::Line(int x1, int y1, int x2, int y2, TColor color)
{
    cairo_t* cr = m_impl->cr;
    // Only a change of colour strokes the pending path early; lines of the same colour keep adding
    // to it.
    if (m_impl->linesPending && !(color == m_impl->lineColor)) m_impl->FlushLines();
    if (!m_impl->linesPending) {
        cairo_new_path(cr);
        cairo_set_source_rgb(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0);
        // Half a point wide, applied to the whole path when it is stroked.
        cairo_set_line_width(cr, 0.5);
        m_impl->lineColor = color;
        m_impl->linesPending = true;
    }
    cairo_move_to(cr, Pt(x1), Pt(y1));
    cairo_line_to(cr, Pt(x2), Pt(y2));
}

bool TPdfDocument::DrawImage(const TRect& rect, const std::string& fileName)
{
    RequireBegun();
    m_impl->FlushLines();
    std::ifstream in(fileName, std::ios::binary);
    // An unreadable file or undecodable bytes give false; only a document that is not begun
    // throws.
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
        if (error) g_error_free(error);
        // A loader whose write failed has not been closed yet and is closed here before it is
        // released.
        if (!written) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return false;
    }
    // The pixbuf belongs to the loader, so it is converted before the loader is released.
    cairo_surface_t* surface = SurfaceOf(pixbuf);
    g_object_unref(loader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    // A JPEG goes in as it is; a CMYK one would print inverted in some readers, so it goes in decoded.
    const int components = JpegComponents(bytes);
    // Only greyscale (1) and RGB (3) JPEGs are embedded as their own bytes; 4-component CMYK and
    // non-JPEG pictures are embedded from the decoded surface.
    if (components == 1 || components == 3) {
        // cairo keeps the copy and frees it with std::free along with the surface; when malloc
        // fails the decoded pixels are used instead.
        auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
        if (copy) {
            std::memcpy(copy, bytes.data(), bytes.size());
            cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), std::free, copy);
        }
    }
    const double imageWidth = cairo_image_surface_get_width(surface);
    const double imageHeight = cairo_image_surface_get_height(surface);
    const double boxWidth = Pt(rect.right - rect.left), boxHeight = Pt(rect.bottom - rect.top);
    // A zero or negative box draws nothing, yet the result is still true.
    if (imageWidth > 0 && imageHeight > 0 && boxWidth > 0 && boxHeight > 0) {
        // The same factor on both axes keeps the aspect ratio, anchored at the box's top left: a
        // 200 by 100 pixel picture in a 100 by 100 point box is scaled by 0.5 to 100 by 50 points.
        const double scale = std::min(boxWidth / imageWidth, boxHeight / imageHeight);
        cairo_t* cr = m_impl->cr;
        cairo_save(cr);
        cairo_translate(cr, Pt(rect.left), Pt(rect.top));
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(surface);
    return true;
}

// Uses the document's canvas style, m_canvas.
void TPdfDocument::TextRect(const TRect& rect, const std::string& text) { TextRect(rect, text, m_canvas); }

void TPdfDocument::TextRect(const TRect& rect, const std::string& text, const TStyle& style)
{
    RequireBegun();
    const int height = DrawText(rect, text, style, true);
    // m_y is advanced by the text's height, capped at the box's height: a box from 100 to 300
    // holding text 250 high leaves m_y at 300.
    m_y = rect.top + std::min(height, rect.bottom - rect.top);
}

void TPdfDocument::Paragraph(const std::string& text, std::string_view styleText)
{
    RequireBegun();
    const TStyle style = StyleOf(styleText);
    // margins are left, top, right, bottom; left and right set the text column, bottom the lowest
    // line position before a page break.
    const int left = style.margins[0];
    const int right = m_page.width - style.margins[2];
    const int bottom = m_page.height - style.margins[3];
    PangoLayout* layout = m_impl->Layout(text, right - left, style);
    m_unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
    // Line by line: a line that does not fit below the last one goes to the top of a new page, so a text of any
    // length is printed whole and never over what stands above it.
    int origin = m_y + style.spaceBefore;  // where the layout's top stands on this page
    int lastBottom = origin;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(iter, &y0, &y1);
        // A line moves to a new page when it would end below the bottom margin, unless its top is
        // already at or above the top margin; that second test stops a line taller than the page
        // from breaking forever.
        if (origin + UnitsOfPango(y1) > bottom && origin + UnitsOfPango(y0) > style.margins[1]) {
            NewPage(style.margins[1]);
            // Re-anchors the layout so the moved line's top lands on the top margin: with margin
            // 200 and a line whose top is 280 units into the layout, origin becomes -80.
            origin = m_y - UnitsOfPango(y0);
        }
        // Only left, right and top of this box are read by ShowLine; the line's own offset in the
        // layout comes from the iterator.
        ShowLine(iter, {left, origin, right, origin}, style);
        lastBottom = origin + UnitsOfPango(y1);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    // spaceAfter counts from the bottom of the last line, on whichever page it ended.
    m_y = lastBottom + style.spaceAfter;
}

// ---- Bands

TBand::TBand(TPdfDocument& doc, std::string_view styleText)
    : m_doc(doc), m_style(doc.StyleOf(styleText)), m_cellStyle(doc.Canvas())
{}

// Affects only cells added after this call; cells already added keep their styles.
void TBand::SetCellStyle(std::string_view styleText) { m_cellStyle = m_doc.StyleOf(styleText); }

void TBand::AddCell(int width, std::string_view styleText)
{
    TCell cell;
    // Negative widths count as 0.
    cell.width = std::max(0, width);
    // The cell's style text is applied over the current cell style, not over the band's style.
    cell.style = ParseStyle(styleText, m_cellStyle);
    m_cells.push_back(std::move(cell));
}

void TBand::SetCellText(std::size_t n, std::string text, std::optional<TStyle> textStyle)
{
    // Cells are numbered from 0 in the order AddCell added them.
    if (n >= m_cells.size()) throw EPdfError("The band has no cell " + std::to_string(n));
    m_cells[n].text = std::move(text);
    m_cells[n].textStyle = std::move(textStyle);
}

void TBand::Output()
{
    m_doc.RequireBegun();
    // What a cell's text is drawn with: the cell's box, the text style's font, colour and alignment.
    auto textStyleOf = [](const TCell& cell) {
        TStyle style = cell.style;
        if (cell.textStyle) {
            style.fontName = cell.textStyle->fontName;
            style.fontSize = cell.textStyle->fontSize;
            style.bold = cell.textStyle->bold;
            style.italic = cell.textStyle->italic;
            style.fontColor = cell.textStyle->fontColor;
            style.alignment = cell.textStyle->alignment;
        }
        return style;
    };
    int total = 0;
    int height = 0;
    std::vector<PangoLayout*> layouts;  // laid out once: measured, then drawn
    std::vector<TStyle> styles;
    for (const TCell& cell : m_cells) {
        total += cell.width;
        const int* inner = cell.style.borderMargins;
        // The text wraps inside the cell minus its left and right inner margins, at least 1 unit.
        const int textWidth = std::max(1, cell.width - inner[0] - inner[2]);
        styles.push_back(textStyleOf(cell));
        layouts.push_back(m_doc.m_impl->Layout(cell.text, textWidth, styles.back()));
        PangoRectangle logical;
        pango_layout_get_extents(layouts.back(), nullptr, &logical);
        // The band is as tall as its tallest text plus that cell's top and bottom inner margins.
        height = std::max(height, UnitsOfPango(logical.height) + inner[1] + inner[3]);
    }
    // Releases every layout when Output leaves, by return or by exception.
    struct TRelease {
        std::vector<PangoLayout*>& layouts;
        ~TRelease()
        {
            for (PangoLayout* layout : layouts) g_object_unref(layout);
        }
    } release{layouts};
    const int areaLeft = m_style.margins[0];
    const int areaRight = m_doc.m_page.width - m_style.margins[2];
    int x = areaLeft;
    // Cells are placed as one block of their total width, aligned by the band style within the
    // band's left and right margins.
    if (m_style.alignment == TAlign::Right)
        x = areaRight - total;
    else if (m_style.alignment == TAlign::Center)
        x = areaLeft + (areaRight - areaLeft - total) / 2;
    // Like a paragraph line, the band moves to a new page only when it passes the bottom margin
    // and does not already start below the top margin; a band is never split.
    if (m_doc.m_y + height > m_doc.m_page.height - m_style.margins[3] && m_doc.m_y > m_style.margins[1])
        m_doc.NewPage(m_style.margins[1]);
    const int top = m_doc.m_y;
    const int bottom = top + height;
    // A cell without its own border colour falls back to the band's, and that to TColor{}.
    const TColor bandBorder = m_style.borderColor.value_or(TColor{});
    const int left = x;
    // Backgrounds, then texts, then every border of the band, so that the borders go out as one path.
    std::vector<TRect> boxes;
    for (const TCell& cell : m_cells) {
        boxes.push_back({x, top, x + cell.width, bottom});
        if (cell.style.brushColor) m_doc.FillRect(boxes.back(), *cell.style.brushColor);
        x += cell.width;
    }
    // Each text is clipped to its cell's inner box only when it overflows it.
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        const TRect& box = boxes[i];
        const int* inner = m_cells[i].style.borderMargins;
        m_doc.DrawLayout(layouts[i],
                         {box.left + inner[0], box.top + inner[1], box.right - inner[2], box.bottom - inner[3]},
                         styles[i], true);
    }
    // No fill or text follows, so consecutive borders of one colour go into a single path;
    // neighbouring cells with left and right borders both draw their shared side at the same x.
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        const TCell& cell = m_cells[i];
        const TRect& box = boxes[i];
        const TColor border = cell.style.borderColor.value_or(bandBorder);
        if (cell.style.borders & kBorderLeft) m_doc.Line(box.left, top, box.left, bottom, border);
        if (cell.style.borders & kBorderRight) m_doc.Line(box.right, top, box.right, bottom, border);
        if (cell.style.borders & kBorderTop) m_doc.Line(box.left, top, box.right, top, border);
        if (cell.style.borders & kBorderBottom) m_doc.Line(box.left, bottom, box.right, bottom, border);
    }
    // x is now the right end of the last cell, so band borders span every cell.
    if (m_style.borders & kBorderTop) m_doc.Line(left, top, x, top, bandBorder);
    if (m_style.borders & kBorderBottom) m_doc.Line(left, bottom, x, bottom, bandBorder);
    if (m_style.borders & kBorderLeft) m_doc.Line(left, top, left, bottom, bandBorder);
    if (m_style.borders & kBorderRight) m_doc.Line(x, top, x, bottom, bandBorder);
    // The next band or paragraph starts directly below this one.
    m_doc.m_y = bottom;
}

}  // namespace platform::pdf
