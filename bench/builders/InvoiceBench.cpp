// A 40-line invoice through GetPDFPrint (the call frame, its reads, the layout and the file), with the fonts
// warm, on a site with a logo (a PNG in its ImagesGlobal folder), against a bare cairo + pango render of the same
// page: the logo read and drawn in its box, the same texts in the same boxes, cells filled and ruled, written to
// memory. Timed as interleaved pairs; prints the median ratio member / bare (the goal is 1.5 or less). The first
// argument sets the seconds the pairs run (default 3).
//
// The data root is made once and kept in the temporary folder: <tmp>/tessaly-invoice-bench-v1.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"
#include "platform/pdf/PdfDocument.h"

namespace {

using benchutil::ExecStatement;

// Both sides render the same number of item rows: Fill writes this many into ITEMS, and
// BareRender's loop draws this many rows.
constexpr int kLines = 40;
std::string g_root;

void Fill(const std::string& file)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    ExecStatement(database, "UPDATE GLOBALS SET COMPANY = 'Fennary Supplies', ADDRESS1 = '1 Main Street', "
                            "PHONE = '555-0100', TAXNAME1 = 'VAT', TAXRATE1 = 20");
    ExecStatement(database,
                  "INSERT INTO ORDERS (OUNIQUE_ID, INVOICE_ID, ORDER_ID, INV_DATE, ORDERDATE, BILLTO, SHIPTO, REP_ID, "
                  "SHIPVIA, TERMS, COMMENT, LANGUAGE, LOCALEID, TAX1, SHIPPING) VALUES ('BENCH1', '1000', '1000', "
                  "'2024-02-29 10:00:00', '2024-02-27 09:00:00', 'Bill Person, 2 Side Road', 'Ship Person', 'Ann', "
                  "'Courier', 'Net 30', 'Thanks for the order', 'ENGLISH', 1033, 100, 7.5)");
    // Forty lines at 22.50 each give the 900.00 subtotal that the bare render prints.
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < " + std::to_string(kLines) +
                                ") do begin insert into ITEMS (UNIQITEMID, OUNIQUE_ID, PRODID, PRODNAME, PRODDESC, "
                                "QUANTITY, UNITPRICE, DISCPERC, DISCOUNT, AMOUNT, TAXABLE, SORTORDER) values "
                                "('L' || :i, 'BENCH1', 'P-' || :i, 'Product number ' || :i, "
                                "'A description of product ' || :i || ' that is long enough to wrap in its cell', "
                                "2, 12.5, 10, 2.5, 22.5, 1, :i); i = i + 1; end end");
}

// The site's logo, a PNG of 400 x 110 pixels in its ImagesGlobal folder, written when missing.
std::string Logo()
{
    const std::filesystem::path folder = g_root + "Addrbooks/INV/ImagesGlobal";
    const std::string file = (folder / "Logo.png").string();
    // A logo left from an earlier run is reused, so the kept root's contents stay the same across
    // runs.
    if (std::filesystem::exists(file)) return file;
    std::filesystem::create_directories(folder);
    // The format has no alpha channel; the diagonal gradient just gives the PNG real pixels to
    // decode and scale.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 110);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 400, 110);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.3, 0.6);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.6, 0.1);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return file;
}

// ---- The bare render

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length)
{
    // Cairo's stream callback receives each chunk of PDF output. It appends the chunk to the
    // std::string given as the closure and reports success so writing goes on. The document
    // therefore lands in memory, with no file involved.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Layout coordinates are tenths of a millimetre, and this factor converts them to PDF points (72
// per inch, 254 tenths per inch). For example, 2100 × 72/254 ≈ 595.3 pt, the A4 width.
constexpr double kPt = 72.0 / 254.0;

// Holds borrowed handles; BareRender creates and frees them, so TBare must not outlive that call.
struct TBare {
    cairo_t* cr;
    PangoContext* context;
    PangoFontDescription* font;

    // Each call lays out text wrapped to the box width. It draws the text at the box's top-left
    // corner and returns the laid-out height, converted back to layout units.
    double Text(double left, double top, double right, const std::string& text, double size)
    {
        PangoLayout* layout = pango_layout_new(context);
        // This resizes the shared font description in place. Every call sets its own size first,
        // so one call's size never carries into the next.
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, static_cast<int>((right - left) * kPt * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.c_str(), -1);
        cairo_move_to(cr, left * kPt, top * kPt);
        pango_cairo_show_layout(cr, layout);
        int width = 0, height = 0;
        pango_layout_get_size(layout, &width, &height);
        g_object_unref(layout);
        // Pango units are divided down to points and then to tenths of a millimetre, so callers
        // can add the result straight to y.
        return height / double(PANGO_SCALE) / kPt;
    }
    // A row of cells at y: filled, ruled, with their texts; returns the row's height.
    double Row(double y, const std::vector<std::pair<int, std::string>>& cells)
    {
        // Rows start at x = 180, the page's left margin in layout units.
        double x = 180, height = 0;
        for (const auto& [width, text] : cells) {
            // Text is inset 10 units on each side, and 20 units are added for top and bottom
            // padding. The row takes the tallest cell's height, so a wrapped description cell sets
            // the height for the whole row.
            height = std::max(height, Text(x + 10, y + 10, x + width - 10, text, 9) + 20);
            x += width;
        }
        x = 180;
        for (const auto& cell : cells) {
            cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
            cairo_rectangle(cr, x * kPt, y * kPt, cell.first * kPt, height * kPt);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
            cairo_rectangle(cr, x * kPt, y * kPt, cell.first * kPt, height * kPt);
            cairo_stroke(cr);
            x += cell.first;
        }
        // Restores black as the source so later text is not drawn in the grey used for the rules.
        cairo_set_source_rgb(cr, 0, 0, 0);
        return height;
    }
};

// The bare render of the page: its logo read and drawn in its box, its texts and its rows of cells.
void BareRender(PangoFontMap* map, const std::string& logo)
{
    {
        std::string out;
        // The surface is A4 (2100 × 2970 tenths of a millimetre), streamed through Append into
        // out.
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Append, &out, 2100 * kPt, 2970 * kPt);
        cairo_t* cr = cairo_create(surface);
        // The context comes from the font map that main creates once, so fonts stay loaded from
        // one pair to the next, matching WarmUp on the member side.
        PangoContext* context = pango_font_map_create_context(map);
        pango_cairo_update_context(cr, context);
        PangoFontDescription* font = pango_font_description_from_string(
            "Noto Sans,Noto Sans Arabic,Noto Sans Hebrew,Noto Sans Devanagari,Noto Sans CJK SC");
        TBare bare{cr, context, font};
        cairo_surface_t* image = cairo_image_surface_create_from_png(logo.c_str());
        cairo_save(cr);
        cairo_translate(cr, 180 * kPt, 180 * kPt);
        // The logo is stretched to fill a 620 × 170 box at (180, 180) whatever its pixel size. For
        // the 400 × 110 logo, that scales x by 620·kPt/400 and y by 170·kPt/110.
        cairo_scale(cr, 620 * kPt / cairo_image_surface_get_width(image),
                    170 * kPt / cairo_image_surface_get_height(image));
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
        bare.Text(200, 350, 850, "Fennary Supplies\n1 Main Street\n\n\nPhone: 555-0100\nFax: \nEmail: \nWebsite: ", 9);
        bare.Text(850, 180, 1400, "Bill to", 12);
        bare.Text(850, 240, 1400, "Bill Person, 2 Side Road", 9);
        bare.Text(850, 480, 1400, "Ship to", 12);
        bare.Text(850, 540, 1400, "Ship Person", 9);
        double y = 200 + bare.Text(1400, 200, 1900, "INVOICE", 14);
        for (const char* label : {"Invoice #:", "Tax #:", "Invoice date:", "Order number:", "Order date:"})
            y += bare.Row(y, {{300, label}, {220, "2/29/2024"}});
        // Lines holding only spaces add vertical gaps between blocks, each 40 units plus one
        // 12-size line.
        for (int i = 0; i < 3; ++i) y += 40 + bare.Text(0, y + 20, 2100, "  ", 12);
        y += bare.Row(y, {{580, "Sales rep"}, {580, "Ship via"}, {580, "Terms"}});
        y += bare.Row(y, {{580, "Ann"}, {580, "Courier"}, {580, "Net 30"}});
        for (int i = 0; i < 2; ++i) y += 40 + bare.Text(0, y + 20, 2100, "  ", 12);
        y += bare.Row(y, {{290, "ID"},
                          {300, "Name"},
                          {350, "Description"},
                          {200, "Unit price"},
                          {200, "Discount %"},
                          {200, "Discount"},
                          {200, "Total"}});
        for (int i = 0; i < kLines; ++i) {
            const std::string n = std::to_string(i);
            // A new page starts once y passes 2800 of the page's 2970, and drawing resumes 50
            // units from its top.
            if (y > 2800) {
                cairo_show_page(cr);
                y = 50;
            }
            y += bare.Row(y, {{290, "P-" + n},
                              {300, "Product number " + n},
                              {350, "A description of product " + n + " that is long enough to wrap in its cell"},
                              {200, "$12.50"},
                              {200, "10"},
                              {200, "$2.50"},
                              {200, "$22.50"}});
        }
        for (const char* label : {"Subtotal", "VAT", "Shipping", "Total"})
            y += bare.Row(y, {{1340, ""}, {200, label}, {200, "$900.00"}});
        // The closing text goes 300 units above the end of the totals.
        bare.Text(200, y - 300, 1900, "Thanks for the order", 9);
        cairo_show_page(cr);
        pango_font_description_free(font);
        g_object_unref(context);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
        // A render that wrote nothing would look fast, so it stops the run instead.
        if (out.empty()) std::abort();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    // The fill callback runs when the kept root is made; later runs reuse the database it left.
    g_root = benchutil::KeptDataRoot("tessaly-invoice-bench-v1", {"INV"},
                                     [](std::size_t, const std::string& file) { Fill(file); });
    const std::string logo = Logo();
    // Font setup happens before timing, so both sides are measured with fonts already warm.
    platform::pdf::WarmUp();
    PangoFontMap* map = pango_cairo_font_map_new();
    benchutil::RunPairs(
        "GetPDFPrint / bare cairo+pango render with its logo",
        [] {
            // An empty answer means the print did not happen, so the run stops rather than timing
            // a failure.
            if (pageengine::RunMember("GetPDFPrint", {"INV", "BENCH1", "", "English"}).empty()) std::abort();
        },
        [&] { BareRender(map, logo); }, 1.5, seconds);
    // Freed only after every pair has run, since each bare render borrows the map.
    g_object_unref(map);
    db::DropPooledAttachments();
    return 0;
}
