// The window kit's windows on ncurses: the terminal set up, the windows'
// cells, and their painting.
//
// Each window keeps its cells (PC character code and logical colour) in
// memory; a write changes the cell and paints it on the curses screen when
// no window above covers it. Every window sits with its interior from
// screen row 1, column 1 (row 0, column 0 without a frame) and is cut to the
// screen, whatever its size. The kit is set up by the first open_window or
// key read; it takes the locale's character type, so that a UTF-8 terminal
// gets the PC characters in Unicode and any other the ACS line drawing.
#include "window.h"

#include "glyphs.h"
#include "keybreak.h"
#include "kit.h"
#include "terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int max_windows = 16;
// Bounds on a window, so that a wild size cannot eat memory.
constexpr int max_rows = 200;
constexpr int max_columns = 400;
constexpr int colour_count = 16;
constexpr int escape_delay_ms = 100;

// Screen attribute bytes of the logical colours: foreground in the low
// nibble (bit 3 bright), background in the high nibble.
const unsigned char colour_table[colour_count] = {0x07, 0x71, 0x07, 0x07, 0x07, 0x4F, 0x07, 0x70,
                                                  0x07, 0x17, 0x07, 0x07, 0x07, 0x74, 0x07, 0x07};
const unsigned char mono_table[colour_count] = {0x07, 0x07, 0x07, 0x07, 0x07, 0x70, 0x07, 0x0F,
                                                0x07, 0x70, 0x07, 0x07, 0x07, 0x0F, 0x07, 0x07};

// PC colour numbers (blue is 1, red 4) to curses colours.
const short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct Cell {
    unsigned char character;
    unsigned char colour;
};

struct Window {
    bool open;
    int rows, columns;
    int colour, frame_colour;
    bool framed;
    unsigned char frame[6]; // horizontal, vertical, TL, TR, BR, BL
    unsigned char title[max_columns];
    int title_length;
    int top, left; // screen position of the interior
    int cursor_row, cursor_column;
    int keep_rows; // rows from the top that must show; those below may be cut
    Cell *cells;
};

struct Kit {
    bool set_up = false; // the curses screen exists
    bool failed = false; // the terminal could not be used
    bool shown = false;  // in curses mode (not restored)
    bool utf8 = false;
    bool colour = false;
    attr_t attrs[colour_count] = {};
    short pairs[colour_count] = {};
    int stack[max_windows] = {}; // handles, bottom first
    int depth = 0;
    int current = 0;
    int cursor_window = 0; // whose cursor shows; 0 hidden
    int cursor_state = -1; // what curs_set was last told; -1 not yet
    void (*report)(KitTrouble, const char *) = nullptr;
    char trouble[160] = {}; // what is wrong with the terminal
    bool too_small = false; // a notice stands instead of the windows
};

Window windows[max_windows];
Kit kit;

void restore_at_exit()
{
    restore_screen();
}

void set_up_colours()
{
    kit.colour = has_colors();
    if (kit.colour)
        start_color();
    for (int k = 0; k < colour_count; k++) {
        if (kit.colour) {
            unsigned char a = colour_table[k];
            kit.pairs[k] = static_cast<short>(k + 1);
            init_pair(kit.pairs[k], curses_colour[a & 7], curses_colour[(a >> 4) & 7]);
            kit.attrs[k] = (a & 0x08) ? A_BOLD : A_NORMAL;
        } else {
            unsigned char a = mono_table[k];
            kit.pairs[k] = 0;
            kit.attrs[k] = ((a & 0x70) ? A_REVERSE : A_NORMAL) | ((a & 0x08) ? A_BOLD : A_NORMAL);
        }
    }
}

// A window drawn where the cursor cannot be placed would run blind: such a
// terminal is refused before anything is drawn, with the reason kept.
bool start_curses()
{
    const char *term = std::getenv("TERM");
    if (!isatty(STDOUT_FILENO)) {
        std::snprintf(kit.trouble, sizeof kit.trouble, "standard output is not a terminal");
        return false;
    }
    if (!term || !*term) {
        std::snprintf(kit.trouble, sizeof kit.trouble, "TERM is not set");
        return false;
    }
    SCREEN *screen = newterm(nullptr, stdout, stdin);
    if (!screen) {
        std::snprintf(kit.trouble, sizeof kit.trouble, "unknown terminal type \"%.100s\"", term);
        return false;
    }
    char cup[] = "cup";
    const char *address = tigetstr(cup);
    if (!address || address == reinterpret_cast<const char *>(-1)) {
        endwin();
        delscreen(screen);
        std::snprintf(kit.trouble, sizeof kit.trouble,
                      "%.30s cannot move the cursor", term);
        return false;
    }
    return true;
}

Window *window_of(int handle)
{
    if (handle < 1 || handle > max_windows || !windows[handle - 1].open)
        return nullptr;
    return &windows[handle - 1];
}

bool inside(const Window &w, int row, int column)
{
    return row >= 0 && row < w.rows && column >= 0 && column < w.columns;
}

bool valid_colour(int colour)
{
    return colour >= 0 && colour < colour_count;
}

// One cell on the curses screen; outside the screen nothing happens.
void paint(int y, int x, unsigned char c, int colour)
{
    if (y < 0 || x < 0 || y >= LINES || x >= COLS)
        return;
    if (kit.utf8) {
        wchar_t text[2] = {wide_glyph(c), 0};
        cchar_t cell;
        setcchar(&cell, text, kit.attrs[colour], kit.pairs[colour], nullptr);
        mvadd_wch(y, x, &cell);
    } else {
        mvaddch(y, x, narrow_glyph(c) | kit.attrs[colour] | COLOR_PAIR(kit.pairs[colour]));
    }
}

// Interior rows the screen has room for above the bottom frame.
int shown_rows(const Window &w)
{
    int room = LINES - w.top - (w.framed ? 1 : 0);
    return room < 0 ? 0 : room < w.rows ? room : w.rows;
}

// A window fits when its whole width and its rows in use show: a short
// screen only moves the bottom frame up over rows that stay empty.
bool fits(const Window &w)
{
    int border = w.framed ? 1 : 0;
    return w.left + w.columns + border <= COLS && shown_rows(w) >= w.keep_rows;
}

bool outer_contains(const Window &w, int y, int x)
{
    int border = w.framed ? 1 : 0;
    return y >= w.top - border && y < w.top + shown_rows(w) + border && x >= w.left - border &&
           x < w.left + w.columns + border;
}

// True when a window above the given one hides screen cell (y, x).
bool covered(const Window &w, int y, int x)
{
    int z = 0;
    while (z < kit.depth && &windows[kit.stack[z] - 1] != &w)
        z++;
    for (z++; z < kit.depth; z++)
        if (outer_contains(windows[kit.stack[z] - 1], y, x))
            return true;
    return false;
}

void paint_visible(const Window &w, int y, int x, unsigned char c, int colour)
{
    if (kit.shown && !kit.too_small && !covered(w, y, x))
        paint(y, x, c, colour);
}

void paint_cell(const Window &w, int row, int column)
{
    if (row >= shown_rows(w))
        return;
    const Cell &cell = w.cells[row * w.columns + column];
    paint_visible(w, w.top + row, w.left + column, cell.character, cell.colour);
}

// The one way a cell changes: held, then painted where it shows.
void set_cell(Window &w, int row, int column, int colour, int character)
{
    w.cells[row * w.columns + column] =
        Cell{static_cast<unsigned char>(character), static_cast<unsigned char>(colour)};
    paint_cell(w, row, column);
}

// The frame character at (y, x) of the frame's top line: the title, from
// the first inner column, replaces the horizontal line.
unsigned char top_line_char(const Window &w, int column)
{
    if (column < 0)
        return w.frame[2];
    if (column >= w.columns)
        return w.frame[3];
    if (column < w.title_length)
        return w.title[column];
    return w.frame[0];
}

void paint_window(const Window &w)
{
    int rows = shown_rows(w);
    if (w.framed) {
        int bottom = w.top + rows;
        for (int c = -1; c <= w.columns; c++) {
            paint_visible(w, w.top - 1, w.left + c, top_line_char(w, c), w.frame_colour);
            unsigned char b = c < 0 ? w.frame[5] : c == w.columns ? w.frame[4] : w.frame[0];
            paint_visible(w, bottom, w.left + c, b, w.frame_colour);
        }
        for (int r = 0; r < rows; r++) {
            paint_visible(w, w.top + r, w.left - 1, w.frame[1], w.frame_colour);
            paint_visible(w, w.top + r, w.left + w.columns, w.frame[1], w.frame_colour);
        }
    }
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < w.columns; c++)
            paint_cell(w, r, c);
}

// Puts the terminal's cursor where the window with the cursor has its own,
// or hides it, and brings the screen up to date.
void show()
{
    if (!kit.shown)
        return;
    int visible = 0;
    const Window *w = window_of(kit.cursor_window);
    if (w && !kit.too_small && w->cursor_row < shown_rows(*w)) {
        int y = w->top + w->cursor_row;
        int x = w->left + (w->cursor_column < w->columns ? w->cursor_column : w->columns - 1);
        if (y < LINES && x < COLS) {
            move(y, x);
            visible = 1;
        }
    }
    if (visible != kit.cursor_state) {
        curs_set(visible);
        kit.cursor_state = visible;
    }
    refresh();
}

// Where the three print calls meet, the text formatted where the call
// formats.
int write_text(int window, int row, int column, int colour, const char *text)
{
    Window *w = window_of(window);
    if (!w || !valid_colour(colour) || window_goto(window, row, column))
        return -1;
    for (const char *p = text; *p && w->cursor_column < w->columns; p++)
        set_cell(*w, w->cursor_row, w->cursor_column++, colour, static_cast<unsigned char>(*p));
    show();
    return 0;
}

// Into the current window; colour_or_own -1 for the window's own colour.
int print_formatted(int colour_or_own, int row, int column, const char *format, va_list args)
{
    Window *w = window_of(kit.current);
    if (!w)
        return -1;
    char text[max_columns + 1];
    std::vsnprintf(text, sizeof text, format, args);
    return write_text(kit.current, row, column, colour_or_own < 0 ? w->colour : colour_or_own,
                      text);
}

// The notice from the first row down, word-wrapped to the screen's width
// so that the narrowest terminal still shows it whole.
void show_notice(std::string_view text)
{
    for (int row = 0; row < LINES && !text.empty(); row++) {
        std::size_t n = std::min(text.size(), static_cast<std::size_t>(COLS > 0 ? COLS : 0));
        if (n < text.size()) {
            std::size_t space = text.rfind(' ', n);
            if (space != std::string_view::npos && space > 0)
                n = space;
        }
        mvaddnstr(row, 0, text.data(), static_cast<int>(n));
        text.remove_prefix(n);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
    }
}

} // namespace

int open_window(int rows, int columns, int colour, int frame_colour, const unsigned char frame[6],
                const char *title)
{
    if (rows < 1 || rows > max_rows || columns < 1 || columns > max_columns ||
        !valid_colour(colour) || !valid_colour(frame_colour) || !kit_set_up())
        return -1;
    int slot = 0;
    while (slot < max_windows && windows[slot].open)
        slot++;
    if (slot == max_windows)
        return -1;
    Window &w = windows[slot];
    w.cells = new Cell[rows * columns];
    for (int i = 0; i < rows * columns; i++)
        w.cells[i] = Cell{' ', static_cast<unsigned char>(colour)};
    w.rows = rows;
    w.columns = columns;
    w.colour = colour;
    w.frame_colour = frame_colour;
    w.framed = frame != nullptr;
    if (frame)
        std::memcpy(w.frame, frame, sizeof w.frame);
    w.title_length = 0;
    for (const char *p = title; p && *p && w.title_length < columns; p++)
        w.title[w.title_length++] = static_cast<unsigned char>(*p);
    w.top = w.left = w.framed ? 1 : 0;
    w.cursor_row = w.cursor_column = 0;
    w.keep_rows = rows;
    w.open = true;
    int handle = slot + 1;
    kit.stack[kit.depth++] = handle;
    kit.current = handle;
    kit_repaint();
    return handle;
}

int print_at(int row, int column, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = print_formatted(-1, row, column, format, args);
    va_end(args);
    return result;
}

int print_at_colour(int row, int column, int colour, const char *format, ...)
{
    // Before -1 could be taken for the window's own colour.
    if (!valid_colour(colour))
        return -1;
    va_list args;
    va_start(args, format);
    int result = print_formatted(colour, row, column, format, args);
    va_end(args);
    return result;
}

int window_print_at_colour(int window, int row, int column, int colour, const char *text)
{
    return write_text(window, row, column, colour, text ? text : "");
}

int window_goto(int window, int row, int column)
{
    Window *w = window_of(window);
    if (!w || !inside(*w, row, column))
        return -1;
    w->cursor_row = row;
    w->cursor_column = column;
    show();
    return 0;
}

int window_put_char(int window, int colour, int character)
{
    Window *w = window_of(window);
    if (!w || !valid_colour(colour) || !inside(*w, w->cursor_row, w->cursor_column))
        return -1;
    set_cell(*w, w->cursor_row, w->cursor_column++, colour, character);
    show();
    return 0;
}

int window_put_char_at(int window, int row, int column, int colour, int character)
{
    Window *w = window_of(window);
    if (!w || !valid_colour(colour) || !inside(*w, row, column))
        return -1;
    set_cell(*w, row, column, colour, character);
    show();
    return 0;
}

int window_read_char(int window, int row, int column)
{
    Window *w = window_of(window);
    if (!w || !inside(*w, row, column))
        return -1;
    return w->cells[row * w->columns + column].character;
}

int window_keep_rows(int window, int rows)
{
    Window *w = window_of(window);
    if (!w || rows < 1 || rows > w->rows)
        return -1;
    w->keep_rows = rows;
    kit_repaint();
    return 0;
}

int window_select(int window)
{
    Window *w = window_of(window);
    if (!w)
        return -1;
    int z = 0;
    while (kit.stack[z] != window)
        z++;
    for (; z + 1 < kit.depth; z++)
        kit.stack[z] = kit.stack[z + 1];
    kit.stack[kit.depth - 1] = window;
    kit.current = window;
    paint_window(*w);
    show();
    return 0;
}

int window_cursor(int window, bool on)
{
    if (!window_of(window))
        return -1;
    if (on)
        kit.cursor_window = window;
    else if (kit.cursor_window == window)
        kit.cursor_window = 0;
    show();
    return 0;
}

void window_beep()
{
    beep();
}

void restore_screen()
{
    if (!kit.shown)
        return;
    kit.shown = false;
    endwin();
    // Ending curses may bring back what was on the terminal before; a mode
    // set on the PC cleared the screen.
    write_clear_sequence();
    std::fflush(stdout);
}

void set_trouble_report(void (*report)(KitTrouble, const char *))
{
    kit.report = report;
}

// Sets the terminal up on first use; back into curses mode after a restore.
bool kit_set_up()
{
    if (kit.set_up) {
        if (!kit.shown) {
            kit.shown = true;
            kit_repaint();
        }
        return true;
    }
    if (kit.failed)
        return false;
    // Before curses starts, so that it leaves the break signals to us.
    hold_keyboard_break();
    std::setlocale(LC_CTYPE, "");
    if (!start_curses()) {
        kit.failed = true;
        kit_report_trouble(kit_no_terminal, kit.trouble);
        return false;
    }
    kit.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(escape_delay_ms);
    set_up_colours();
    curs_set(0);
    kit.cursor_state = 0;
    kit.set_up = kit.shown = true;
    std::atexit(restore_at_exit);
    return true;
}

void kit_repaint()
{
    if (!kit.shown)
        return;
    erase();
    int need_rows = 0, need_columns = 0;
    kit.too_small = false;
    for (int z = 0; z < kit.depth; z++) {
        const Window &w = windows[kit.stack[z] - 1];
        int border = w.framed ? 1 : 0;
        if (w.top + w.keep_rows + border > need_rows)
            need_rows = w.top + w.keep_rows + border;
        if (w.left + w.columns + border > need_columns)
            need_columns = w.left + w.columns + border;
        kit.too_small = kit.too_small || !fits(w);
    }
    if (kit.too_small) {
        char notice[120];
        std::snprintf(notice, sizeof notice,
                      "Please make the terminal at least %d x %d (it is %d x %d).", need_columns,
                      need_rows, COLS, LINES);
        show_notice(notice);
    }
    for (int z = 0; z < kit.depth; z++)
        paint_window(windows[kit.stack[z] - 1]);
    show();
}

bool kit_too_small()
{
    return kit.too_small;
}

void kit_report_trouble(KitTrouble trouble, const char *what)
{
    if (kit.report)
        kit.report(trouble, what);
}
