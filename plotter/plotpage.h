// kvplottops' page: the plotter's paper fitted onto a Letter or A4 page,
// and the HP-GL that kvdp would send drawn there in PostScript, pens as
// line colours and widths.
#pragma once

#include "output.h"
#include "plotfile.h"

#include <cstdint>

enum class Paper { letter, a4 };

struct PaperSize {
    const char *name; // as PostScript's PageSize names it
    int width, height; // points
};

PaperSize paper_size(Paper paper);

// Where the plotter's paper lies on the page: turned a quarter (its left
// edge at the top of the page) when that fits it larger, which a portrait
// page always does, and centred.
struct PagePlacement {
    bool turned = false;
    double points_per_unit = 0; // plotter units to points
    double llx = 0, lly = 0, urx = 0, ury = 0; // the paper's rectangle, points
};

PagePlacement place_paper(Paper paper);

struct Pen {
    float red, green, blue;
    double width_mm; // on the page
};

// Pens 1 to 8; pen 0 is none.
constexpr int pen_count = 8;
extern const Pen pens[pen_count + 1];

// Draws into `out` (the page's body); the prolog and the trailer around it
// come from write_page_head and write_page_tail.
class PageSink final : public PlotSink {
  public:
    explicit PageSink(OutputBuffer &out) : out_(out) {}
    void setup() override;
    void finish() override;
    void select_pen(std::int16_t pen) override;
    void window(std::int16_t sx, std::int16_t sy, Point p1, Point p2) override;
    void scale(std::int16_t a, std::int16_t b) override;
    void move(std::int16_t x, std::int16_t y) override;
    void draw(std::int16_t x, std::int16_t y) override;
    void point(float x, float y) override;
    void line(float x1, float y1, float x2, float y2) override;
    void circle(float x, float y, float r) override;
    void arc(float cx, float cy, float sx, float sy, float angle) override;
    void line_done() override {}
    void stop(bool) override {}
    bool failed() const
    {
        return out_.failed;
    }

  private:
    struct Box {
        double x0, y0, x1, y1;
    };
    void rescale();
    void set_scaling(double xmin, double xmax, double ymin, double ymax);
    void set_window(Box box);
    void pen_up()
    {
        down_ = false;
    }
    void pen_down()
    {
        down_ = true;
    }
    void plot_to(double u, double v); // PA in user units
    void stroke_pending();
    void segment(double x0, double y0, double x1, double y1);
    void symbol();
    void begin_subpath(double x, double y);
    bool drawing() const
    {
        return pen_ != 0;
    }
    void put(const char *text);
    void put_number(double v);
    void put_int(long v);

    OutputBuffer &out_;
    Point p1_ = paper_p1, p2_ = paper_p2;
    bool scaled_ = false;
    double xmin_ = 0, xmax_ = 1, ymin_ = 0, ymax_ = 1;
    double kx_ = 1, ky_ = 1, ox_ = 0, oy_ = 0; // plotter = o + k * user
    Box window_{};
    int pen_ = 0;
    bool down_ = false;
    bool symbols_ = false;
    double x_ = 0, y_ = 0;      // the pen's place, plotter units
    bool path_ = false;         // a subpath is open at the pen's place
    int path_points_ = 0;
};

// The document's comments, prolog, set-up and the page's start, for the
// paper; title is the plot file's name (or null for standard input).
bool write_page_head(OutputBuffer &out, Paper paper, const char *title);
bool write_page_tail(OutputBuffer &out);
