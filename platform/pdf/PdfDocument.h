#pragma once
// A small PDF writer for printed forms (the invoice): texts in rectangles, flowing paragraphs, table bands of
// fixed-width cells and pictures, in the terms of a classic report pack. Lengths are tenths of a millimetre,
// rectangles are left, top, right, bottom from the page's top left corner; font sizes are points.
//
//   platform::pdf::TPdfDocument doc("/x/Temp/42.pdf", platform::pdf::kA4, "en");
//   doc.BeginDoc();
//   doc.Canvas().fontSize = 9;
//   doc.TextRect({200, 350, 850, 750}, "My Company\rMain Street");
//   platform::pdf::TBand band(doc, "Alignment=Right; Margins=200,200,200,200; BorderStyle=TopBottom");
//   band.SetCellStyle("Alignment=Right;BorderStyle=LeftRight;BorderMargins=10");
//   band.AddCell(300);
//   band.AddCell(220);
//   band.SetCellText(0, "Invoice #:");
//   band.SetCellText(1, "1000");
//   band.Output();
//   doc.EndDoc();   // the file appears complete, or not at all
//
// Style texts are "Key=Value" items separated by ";" (keys without regard to case; an item without "=", such as
// "0", is skipped): FontName, FontSize, FontBold, FontItalic, FontColor, Alignment (Left, Center, Right),
// BrushColor, BorderStyle (none, Rect, TopBottom, LeftRight, Left, Top, Right, Bottom), BorderColor, BorderMargins
// and Margins (one value or left,top,right,bottom), SpaceBefore, SpaceAfter. Colours are names (black, silver,
// white, gray, ...), "r,g,b" or a number 0x00BBGGRR.
//
// Text is laid out with its bidirectional order and shaping for every script; every font name maps to one pinned
// list of Noto families, so what prints does not depend on what a font name happens to match. Alignment is
// physical (Right is the right edge also for a right-to-left text). One document is written at a time in the
// process: a document holds a process-wide lock from construction to destruction, because the drawing library may
// not draw two documents on two threads at once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pdf {

class EPdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TColor {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const TColor&) const = default;
};
// A Windows colour number (0x00BBGGRR).
TColor ColorFromNumber(long value);

enum class TAlign { Left, Center, Right };

enum TBorderSide : unsigned { kBorderNone = 0, kBorderLeft = 1, kBorderTop = 2, kBorderRight = 4, kBorderBottom = 8 };

struct TStyle {
    std::string fontName = "Arial";
    double fontSize = 10;
    bool bold = false;
    bool italic = false;
    TColor fontColor;
    TAlign alignment = TAlign::Left;
    std::optional<TColor> brushColor;
    unsigned borders = kBorderNone;
    std::optional<TColor> borderColor;
    int borderMargins[4] = {0, 0, 0, 0};  // inner margins of a cell: left, top, right, bottom
    int margins[4] = {0, 0, 0, 0};        // of a paragraph or band on the page: left, top, right, bottom
    int spaceBefore = 0;
    int spaceAfter = 0;
};

// The style text applied over base. Throws EPdfError for a value that is not of its key's form.
TStyle ParseStyle(std::string_view text, TStyle base);

struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct TPageSize {
    int width = 2100;
    int height = 2970;
};
inline constexpr TPageSize kA4{2100, 2970};
inline constexpr TPageSize kLetter{2159, 2794};

// The page size of a locale's paper (ICU's measurement data: US letter in the United States, Canada and a few
// more, A4 elsewhere). localeName is an ICU name ("en_US").
TPageSize PaperSizeOf(const std::string& localeName);

// Loads the fonts once per process (the first document of a process otherwise pays for it). Safe to call from
// several threads; later calls return at once.
void WarmUp();

class TPdfDocument {
public:
    // The document that EndDoc writes to fileName. language (a BCP 47 tag such as "ja" or "ar") picks the glyph
    // forms of the Han characters and the shaping rules. createDate ("YYYY-MM-DDThh:mm:ss", empty for none) is the
    // document date of the file: two documents drawn alike are byte-identical.
    TPdfDocument(std::string fileName, TPageSize page, std::string language, std::string createDate = "");
    // A document not ended leaves no file (the old file at fileName stays).
    ~TPdfDocument();
    TPdfDocument(const TPdfDocument&) = delete;
    TPdfDocument& operator=(const TPdfDocument&) = delete;

    void BeginDoc();
    // Writes the file: first beside it under a temporary name, then renamed over fileName.
    void EndDoc();

    // The canvas's current style: font size, name and colour (the pen), alignment.
    TStyle& Canvas() { return m_canvas; }
    // A style text applied over the canvas's current style.
    TStyle StyleOf(std::string_view styleText) const { return ParseStyle(styleText, m_canvas); }
    void DefineStyle(const std::string& name, const TStyle& style) { m_styles[name] = style; }
    // A named style; throws EPdfError for a name never defined.
    const TStyle& NamedStyle(const std::string& name) const;

    // The picture of a file (JPEG, PNG, GIF, BMP) fitted into rect with its aspect kept, at the rectangle's top
    // left. A JPEG goes into the file as it is (a CMYK one decoded). False, drawing nothing, when the file is
    // missing or cannot be decoded.
    bool DrawImage(const TRect& rect, const std::string& fileName);
    // The text in rect: wrapped to its width, CR, LF or CR LF starting a line, cut off at its edges. The current
    // vertical position becomes the bottom of the text.
    void TextRect(const TRect& rect, const std::string& text);
    void TextRect(const TRect& rect, const std::string& text, const TStyle& style);
    // A paragraph at the current vertical position between the style's left and right margins, after SpaceBefore;
    // the position moves below it and SpaceAfter. The lines that do not fit on the page go on at the top of the
    // next one.
    void Paragraph(const std::string& text, std::string_view styleText);

    int Y() const { return m_y; }
    void SetY(int y) { m_y = y; }
    int PageCount() const { return m_pages; }
    TPageSize Page() const { return m_page; }
    // Characters of the texts drawn so far that no font of the list could show.
    int UnknownGlyphs() const { return m_unknownGlyphs; }

private:
    // Draws the line a Pango layout iterator stands on, placed by the style's alignment in the box (its top is
    // the layout's top).
    void ShowLine(void* layoutIter, const TRect& box, const TStyle& style);
    friend class TBand;
    struct TImpl;
    // Draws text in the box; returns its height. clip cuts it off at the box.
    int DrawText(const TRect& box, const std::string& text, const TStyle& style, bool clip);
    // The same for a text already laid out (a PangoLayout).
    int DrawLayout(void* layout, const TRect& box, const TStyle& style, bool clip);
    void FillRect(const TRect& rect, TColor color);
    void Line(int x1, int y1, int x2, int y2, TColor color);
    void NewPage(int top);
    void RequireBegun() const;

    std::unique_ptr<TImpl> m_impl;
    std::string m_fileName;
    TPageSize m_page;
    TStyle m_canvas;
    std::map<std::string, TStyle> m_styles;
    int m_y = 0;
    int m_pages = 0;
    int m_unknownGlyphs = 0;
    bool m_begun = false;
    bool m_ended = false;
};

// One row layout of a table: cells of fixed widths side by side, placed as the band style aligns them between its
// left and right margins, as tall as the tallest cell.
class TBand {
public:
    TBand(TPdfDocument& doc, std::string_view styleText);
    // The style (over the canvas's) of the cells added from now on.
    void SetCellStyle(std::string_view styleText);
    // A cell of width with the current cell style, and styleText over it.
    void AddCell(int width, std::string_view styleText = {});
    // The text of cell n (from 0), drawn with the font, colour and alignment of textStyle when given.
    void SetCellText(std::size_t n, std::string text, std::optional<TStyle> textStyle = std::nullopt);
    // Draws the row at the current vertical position (on a new page when it does not fit) and moves below it.
    void Output();

private:
    struct TCell {
        int width = 0;
        TStyle style;
        std::string text;
        std::optional<TStyle> textStyle;
    };
    TPdfDocument& m_doc;
    TStyle m_style;
    TStyle m_cellStyle;
    std::vector<TCell> m_cells;
};

}  // namespace platform::pdf
