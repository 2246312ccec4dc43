// kvplottops' page: an HP-GL plotter's state (scaling points, user scale,
// input window, pen, pen up or down, symbol mode) kept as kvdp's commands
// would set it, and what the pen draws written as PostScript paths in
// plotter units.
#include "plotpage.h"

#include "product.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double points_per_mm = 72.0 / 25.4;
constexpr double margin_points = 36.0;
// The paper's hard clip limits, plotter units.
constexpr double paper_x0 = paper_p1.x, paper_y0 = paper_p1.y;
constexpr double paper_x1 = paper_p2.x, paper_y1 = paper_p2.y;
// Segments are cut to the window widened by this, so that the numbers
// written stay small whatever the plot; PostScript's clip does the rest.
constexpr double cut_slack = 16.0;
// Long paths are stroked in pieces, which every printer takes.
constexpr int most_path_points = 1000;
// The symbol of symbol mode: a '+' of the default character size, which
// is relative to the scaling points: its arms reach these parts of the
// P1-P2 distance from the point.
constexpr double symbol_arm_x = 0.0031, symbol_arm_y = 0.0026;

// Liang-Barsky: cuts the segment to the box; false when nothing is left.
bool cut_segment(double &x0, double &y0, double &x1, double &y1, double bx0, double by0,
                 double bx1, double by1)
{
    double t0 = 0, t1 = 1, dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - bx0, bx1 - x0, y0 - by0, by1 - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    double sx = x0, sy = y0;
    x0 = sx + t0 * dx, y0 = sy + t0 * dy;
    x1 = sx + t1 * dx, y1 = sy + t1 * dy;
    return true;
}

// A plotter moves in whole plotter units.
double whole_units(double v)
{
    return std::nearbyint(v);
}

bool finite_all(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

const Pen pens[pen_count + 1] = {
    {1, 1, 1, 0},        // none
    {0, 0, 0, 0.25},     // 1 black, fine
    {0.8f, 0, 0, 0.35},  // 2 red
    {0, 0, 0.8f, 0.35},  // 3 blue
    {0, 0, 0, 0.35},     // 4 black: every drawing command's pen
    {0, 0.55f, 0, 0.35}, // 5 green
    {0.7f, 0, 0.7f, 0.35}, // 6 magenta
    {0, 0.6f, 0.7f, 0.35}, // 7 cyan
    {0, 0, 0, 0.7},      // 8 black, broad
};

PaperSize paper_size(Paper paper)
{
    return paper == Paper::a4 ? PaperSize{"A4", 595, 842} : PaperSize{"Letter", 612, 792};
}

PagePlacement place_paper(Paper paper)
{
    PaperSize size = paper_size(paper);
    double room_w = size.width - 2 * margin_points, room_h = size.height - 2 * margin_points;
    double long_side = paper_x1 - paper_x0, short_side = paper_y1 - paper_y0;
    double upright = std::min(room_w / long_side, room_h / short_side);
    double turned = std::min(room_w / short_side, room_h / long_side);
    PagePlacement p;
    p.turned = turned > upright;
    p.points_per_unit = std::max(turned, upright);
    double w = (p.turned ? short_side : long_side) * p.points_per_unit;
    double h = (p.turned ? long_side : short_side) * p.points_per_unit;
    p.llx = (size.width - w) / 2, p.lly = (size.height - h) / 2;
    p.urx = p.llx + w, p.ury = p.lly + h;
    return p;
}

// ---- writing ---------------------------------------------------------------

void PageSink::put(const char *text)
{
    output_text(out_, text);
}

void PageSink::put_int(long v)
{
    char digits[24];
    char *end = digits + sizeof digits, *p = end;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    if (v < 0)
        *--p = '-';
    output_append(out_, p, static_cast<std::size_t>(end - p));
}

// Reals as PostScript reads them, six significant digits at most.
void PageSink::put_number(double v)
{
    output_format(out_, "%.6g", v);
}

// ---- plotter state -----------------------------------------------------------

void PageSink::setup()
{
    // DF: no user scaling, the window at the hard clip limits, symbol
    // mode off, the pen up.
    p1_ = paper_p1, p2_ = paper_p2;
    scaled_ = false;
    symbols_ = false;
    pen_ = 0;
    down_ = false;
    x_ = y_ = 0;
    path_ = false;
    path_points_ = 0;
    rescale();
    window_ = {paper_x0, paper_y0, paper_x1, paper_y1};
}

void PageSink::finish()
{
    stroke_pending();
    pen_up();
    pen_ = 0;
}

void PageSink::rescale()
{
    if (!scaled_) {
        kx_ = ky_ = 1;
        ox_ = oy_ = 0;
        return;
    }
    kx_ = (static_cast<double>(p2_.x) - p1_.x) / (xmax_ - xmin_);
    ky_ = (static_cast<double>(p2_.y) - p1_.y) / (ymax_ - ymin_);
    ox_ = p1_.x - xmin_ * kx_;
    oy_ = p1_.y - ymin_ * ky_;
}

// A scale of no extent is an error on the plotter: it keeps the one it had.
void PageSink::set_scaling(double xmin, double xmax, double ymin, double ymax)
{
    if (xmin == xmax || ymin == ymax)
        return;
    scaled_ = true;
    xmin_ = xmin, xmax_ = xmax, ymin_ = ymin, ymax_ = ymax;
    rescale();
}

// The window is fixed in plotter units when it is set, inside the hard
// clip limits.
void PageSink::set_window(Box b)
{
    stroke_pending();
    window_.x0 = std::clamp(std::min(b.x0, b.x1), paper_x0, paper_x1);
    window_.x1 = std::clamp(std::max(b.x0, b.x1), paper_x0, paper_x1);
    window_.y0 = std::clamp(std::min(b.y0, b.y1), paper_y0, paper_y1);
    window_.y1 = std::clamp(std::max(b.y0, b.y1), paper_y0, paper_y1);
    put_number(window_.x0), put(" "), put_number(window_.y0), put(" ");
    put_number(window_.x1 - window_.x0), put(" "), put_number(window_.y1 - window_.y0);
    put(" W\n");
    if (pen_ != 0)
        put("P"), put_int(pen_), put("\n");
}

void PageSink::select_pen(std::int16_t pen)
{
    stroke_pending();
    pen_ = pen >= 1 && pen <= pen_count ? pen : 0;
    if (pen_ != 0)
        put("P"), put_int(pen_), put("\n");
}

void PageSink::window(std::int16_t sx, std::int16_t sy, Point p1, Point p2)
{
    set_scaling(0, sx, 0, sy);
    p1_ = p1, p2_ = p2;
    rescale();
}

void PageSink::scale(std::int16_t a, std::int16_t b)
{
    set_scaling(-static_cast<double>(a), a, -static_cast<double>(b), b);
    set_window({ox_ - a * kx_, oy_ - b * ky_, ox_ + a * kx_, oy_ + b * ky_});
}

// ---- drawing -------------------------------------------------------------------

void PageSink::stroke_pending()
{
    if (path_points_ > 0)
        put("s\n");
    path_ = false;
    path_points_ = 0;
}

void PageSink::begin_subpath(double x, double y)
{
    put_int(static_cast<long>(x)), put(" "), put_int(static_cast<long>(y)), put(" m ");
    path_ = true;
    ++path_points_;
}

// A drawn segment in plotter units, cut to (about) the window.
void PageSink::segment(double x0, double y0, double x1, double y1)
{
    const Box &w = window_;
    double a = x0, b = y0, c = x1, d = y1;
    if (!cut_segment(a, b, c, d, w.x0 - cut_slack, w.y0 - cut_slack, w.x1 + cut_slack,
                     w.y1 + cut_slack)) {
        path_ = false;
        return;
    }
    bool start_cut = a != x0 || b != y0, end_cut = c != x1 || d != y1;
    if (!path_ || start_cut)
        begin_subpath(whole_units(a), whole_units(b));
    put_int(static_cast<long>(whole_units(c))), put(" "), put_int(static_cast<long>(whole_units(d)));
    put(" l\n");
    ++path_points_;
    path_ = !end_cut;
    if (path_points_ >= most_path_points) {
        put("s\n");
        path_points_ = 0;
        path_ = false;
    }
}

void PageSink::symbol()
{
    if (!drawing())
        return;
    double ax = whole_units(symbol_arm_x * std::abs(p2_.x - p1_.x));
    double ay = whole_units(symbol_arm_y * std::abs(p2_.y - p1_.y));
    path_ = false;
    segment(x_ - ax, y_, x_ + ax, y_);
    path_ = false;
    segment(x_, y_ - ay, x_, y_ + ay);
    path_ = false; // the pen comes back to the point
}

void PageSink::plot_to(double u, double v)
{
    double x = ox_ + kx_ * u, y = oy_ + ky_ * v;
    if (!finite_all({x, y}))
        return;
    // Far beyond the paper the plotter's own counters end.
    x = whole_units(std::clamp(x, -1e9, 1e9));
    y = whole_units(std::clamp(y, -1e9, 1e9));
    if (down_ && drawing())
        segment(x_, y_, x, y);
    else
        path_ = false;
    x_ = x, y_ = y;
    if (symbols_)
        symbol();
}

void PageSink::move(std::int16_t x, std::int16_t y)
{
    pen_up();
    plot_to(x, y);
}

void PageSink::draw(std::int16_t x, std::int16_t y)
{
    pen_down();
    plot_to(x, y);
}

void PageSink::point(float x, float y)
{
    pen_up();
    symbols_ = true;
    plot_to(x, y);
}

void PageSink::line(float x1, float y1, float x2, float y2)
{
    pen_up();
    plot_to(x1, y1);
    pen_down();
    plot_to(x2, y2);
    pen_up();
}

// CI: around the pen's place, the pen lowered for the circle alone. The
// circle is drawn in user units, so an unequal scale makes it an ellipse.
void PageSink::circle(float x, float y, float r)
{
    pen_up();
    plot_to(x, y);
    double cu = (x_ - ox_) / kx_, cv = (y_ - oy_) / ky_;
    double radius = std::fabs(double{r});
    if (!drawing() || kx_ == 0 || ky_ == 0 || !finite_all({cu, cv}))
        return;
    double rx = std::fabs(radius * kx_), ry = std::fabs(radius * ky_);
    const Box &w = window_;
    if (x_ + rx < w.x0 || x_ - rx > w.x1 || y_ + ry < w.y0 || y_ - ry > w.y1)
        return; // wholly outside the window
    stroke_pending();
    put_number(x_), put(" "), put_number(y_), put(" "), put_number(kx_ * radius), put(" ");
    put_number(ky_ * radius), put(" C\n");
    ++path_points_;
    stroke_pending();
}

// AA: from the pen's place around the centre through the angle, counter-
// clockwise in user units when positive; the pen ends at the arc's end.
void PageSink::arc(float cx, float cy, float sx, float sy, float angle)
{
    pen_up();
    plot_to(sx, sy);
    pen_down();
    double su = (x_ - ox_) / kx_, sv = (y_ - oy_) / ky_;
    double du = su - cx, dv = sv - cy;
    double radius = std::hypot(du, dv);
    double start = std::atan2(dv, du) * 180.0 / M_PI;
    double sweep = std::clamp(double{angle}, -360.0, 360.0);
    if (kx_ == 0 || ky_ == 0 || !finite_all({su, sv, radius, start}))
        return;
    double end = start + sweep;
    if (drawing() && radius > 0 && sweep != 0) {
        double px = ox_ + kx_ * cx, py = oy_ + ky_ * cy;
        double rx = std::fabs(radius * kx_), ry = std::fabs(radius * ky_);
        const Box &w = window_;
        if (!(px + rx < w.x0 || px - rx > w.x1 || py + ry < w.y0 || py - ry > w.y1)) {
            stroke_pending();
            put_number(ox_), put(" "), put_number(oy_), put(" "), put_number(kx_), put(" ");
            put_number(ky_), put(" "), put_number(cx), put(" "), put_number(cy), put(" ");
            put_number(radius), put(" "), put_number(start), put(" "), put_number(end);
            put(sweep > 0 ? " A\n" : " N\n");
            ++path_points_;
            stroke_pending();
        }
    }
    double rad = end * M_PI / 180.0;
    double eu = cx + radius * std::cos(rad), ev = cy + radius * std::sin(rad);
    if (finite_all({eu, ev})) {
        x_ = whole_units(std::clamp(ox_ + kx_ * eu, -1e9, 1e9));
        y_ = whole_units(std::clamp(oy_ + ky_ * ev, -1e9, 1e9));
    }
    path_ = false;
    pen_up();
}

// ---- the document around the body ------------------------------------------------

namespace {

// A DSC text: printable ASCII, at most 200 characters, no parentheses.
void clean_title(const char *title, char *text, std::size_t size)
{
    std::size_t n = 0;
    for (const char *p = title; *p && n + 1 < size && n < 200; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        text[n++] = c >= 32 && c < 127 && c != '(' && c != ')' && c != '\\' ? *p : '?';
    }
    text[n] = '\0';
}

} // namespace

bool write_page_head(OutputBuffer &out, Paper paper, const char *title)
{
    PaperSize size = paper_size(paper);
    PagePlacement p = place_paper(paper);
    char name[256];
    clean_title(title ? title : "standard input", name, sizeof name);
    output_text(out, "%!PS-Adobe-3.0\n");
    output_format(out, "%%%%Title: %s\n", name);
    output_format(out, "%%%%Creator: kvplottops (Kelvane %s)\n", kelvane_version);
    output_format(out, "%%%%BoundingBox: %d %d %d %d\n", static_cast<int>(std::floor(p.llx)),
                  static_cast<int>(std::floor(p.lly)), static_cast<int>(std::ceil(p.urx)),
                  static_cast<int>(std::ceil(p.ury)));
    output_format(out, "%%%%HiResBoundingBox: %.3f %.3f %.3f %.3f\n", p.llx, p.lly, p.urx, p.ury);
    output_format(out, "%%%%DocumentMedia: %s %d %d 0 () ()\n", size.name, size.width, size.height);
    output_text(out, "%%LanguageLevel: 2\n%%Pages: 1\n%%EndComments\n");
    output_text(out, "%%BeginProlog\n/kvplot 40 dict def kvplot begin\n"
                "/m /moveto load def /l /lineto load def /s /stroke load def\n"
                "/W { grestore gsave rectclip } bind def\n"
                "/M matrix def\n"
                // x y rx ry C: an ellipse about x y, from angle 0
                "/C { M currentmatrix pop 4 2 roll translate scale 0 0 1 0 360 arc"
                " M setmatrix } bind def\n"
                // ox oy kx ky cx cy r a0 a1 A (N clockwise): an arc in user units
                "/A { M currentmatrix pop 9 -4 roll 4 2 roll translate scale arc"
                " M setmatrix } bind def\n"
                "/N { M currentmatrix pop 9 -4 roll 4 2 roll translate scale arcn"
                " M setmatrix } bind def\n");
    for (int i = 1; i <= pen_count; ++i) {
        const Pen &pen = pens[i];
        output_format(out, "/P%d { %.3g %.3g %.3g setrgbcolor %.4g setlinewidth } bind def\n", i,
                      double{pen.red}, double{pen.green}, double{pen.blue},
                      pen.width_mm * points_per_mm / p.points_per_unit);
    }
    output_text(out, "end\n%%EndProlog\n%%BeginSetup\n[{\n");
    output_format(out, "%%%%BeginFeature: *PageSize %s\n", size.name);
    output_format(out, "<< /PageSize [%d %d] /ImagingBBox null >> setpagedevice\n", size.width,
                  size.height);
    output_text(out, "%%EndFeature\n} stopped cleartomark\n%%EndSetup\n");
    output_text(out, "%%Page: 1 1\n%%BeginPageSetup\n/pagelevel save def\nkvplot begin\n"
                "%%EndPageSetup\ngsave\n");
    if (p.turned)
        output_format(out, "%.4f %.4f translate -90 rotate\n", p.llx, p.ury);
    else
        output_format(out, "%.4f %.4f translate\n", p.llx, p.lly);
    output_format(out, "%.7g dup scale %d %d translate\n", p.points_per_unit,
                  -static_cast<int>(paper_x0), -static_cast<int>(paper_y0));
    output_format(out, "1 setlinecap 1 setlinejoin gsave %d %d %d %d rectclip\n",
                  static_cast<int>(paper_x0), static_cast<int>(paper_y0),
                  static_cast<int>(paper_x1 - paper_x0), static_cast<int>(paper_y1 - paper_y0));
    return output_flush(out);
}

bool write_page_tail(OutputBuffer &out)
{
    output_text(out, "grestore grestore\nend pagelevel restore\nshowpage\n"
                "%%PageTrailer\n%%Trailer\n%%EOF\n");
    return output_flush(out);
}
