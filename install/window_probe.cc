// Drives the window kit on a real terminal, for the pseudo-terminal tests.
//
//   window_probe field [default]    the installer's window and its product
//                                   directory field, break checking on
//   window_probe nobreak [default]  the same with break checking off
//   window_probe keys               type-ahead flushed, then the codes of
//                                   prompt keys and field keys up to Enter
//   window_probe cells              operations at and past the edges, and a
//                                   second window over the first
//   window_probe exit               the window, then exit without a restore
//
// After restore_screen it prints what was typed; a break prints "break"
// and ends with status 255.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "screen.h"
#include "window.h"

namespace {

// The order matters: horizontal, vertical, then the corners clockwise from top-left.
const unsigned char double_frame[6] = {205, 186, 201, 187, 188, 200};

// The screen is restored first, so that the word lands on the ordinary terminal, where the caller
// can read it.
void on_break() {
  restore_screen();
  std::printf("break\n");
  std::exit(255);
}

int open_main_window() {
  char title[80];
  // The %c adds one space to the three in the format, so four stand between the version and the
  // next word.
  std::snprintf(title, sizeof title,
                "\xCD\xCD\xCD Kelvane Installation Program    Version %s%c   Brennick, Inc. ",
                "3.1", ' ');
  int window = open_window(23, 78, 7, 9, double_frame, title);
  print_at(4, 6, "Desired Kelvane Directory:");
  // The text has 34 characters, so %-50s adds 16 spaces.
  print_at_colour(11, 6, 1, "%-50s", "Installing Kelvane. Please wait...");
  print_at_colour(19, 6, 13, "Cannot make directory %s. Please re-enter.", "Q:\\X");
  return window;
}

int run_field(bool checking, const char *default_text) {
  int window = open_main_window();
  // The handler is in place before checking is switched on, so a break finds it.
  set_break_handler(on_break);
  set_break_checking(checking);
  break_in_fields = 1;
  attention_beep();
  // Holds the 80 characters edit_field can return, with the terminator.
  char result[81];
  edit_field(window, 4, 38, 35, result, sizeof result, default_text);
  press_any_key();
  restore_screen();
  std::printf("field [%s]\n", result);
  return 0;
}

// Collects codes through either reader, passed as a function pointer, separated by spaces and with
// the closing 13 included. The field reader gives "65 13" for A and Enter. The limit of 40 keys
// ends the loop even if Enter never comes.
std::string codes_until_enter(int (*read_key)()) {
  std::string codes;
  for (int i = 0; i < 40; i++) {
    int key = read_key();
    codes += (codes.empty() ? "" : " ") + std::to_string(key);
    if (key == 13)
      break;
  }
  return codes;
}

int run_keys() {
  open_main_window();
  set_break_handler(on_break);
  set_break_checking(true);
  break_in_fields = 0;
  // The labels mark each stage on the screen. All are ten characters long, padded where needed, so
  // each covers the one before.
  print_at(2, 6, "Type ahead");
  // Polls every 10 milliseconds until a key is waiting, so that the flush below has something to
  // discard.
  while (!key_waiting())
    usleep(10000);
  flush_keyboard();
  print_at(2, 6, "Flushed   ");
  std::string prompt = codes_until_enter(read_prompt_key);
  print_at(2, 6, "Field keys");
  std::string field = codes_until_enter(read_field_key);
  print_at(2, 6, "Enter     ");
  // This flushes first, so an Enter typed before the call does not count.
  wait_for_enter();
  restore_screen();
  std::printf("prompt: %s\nfield: %s\n", prompt.c_str(), field.c_str());
  return 0;
}

// Gathered here because the window occupies the terminal; run_cells prints it after
// restore_screen.
std::string results;

void note(const char *name, int value) {
  results += std::string(name) + " " + std::to_string(value) + "\n";
}

std::string read_back(int window, int row, int column, int count) {
  std::string text;
  for (int i = 0; i < count; i++)
    text += static_cast<char>(window_read_char(window, row, column + i));
  return text;
}

// The window has 23 rows and 78 columns, so 22 and 77 are the last valid indexes, and 23, 78 and
// -1 lie outside. Return values are noted as they come, without judging them here.
int run_cells() {
  int w = open_main_window();
  note("goto past the last row", window_goto(w, 23, 0));
  note("goto past the last column", window_goto(w, 0, 78));
  note("goto above the first row", window_goto(w, -1, 0));
  // Sets the position for the two puts that follow: Z goes into the last cell, and Y is tried from
  // wherever that leaves the cursor.
  note("goto the last cell", window_goto(w, 22, 77));
  note("put at the last column", window_put_char(w, 7, 'Z'));
  note("put past the edge", window_put_char(w, 7, 'Y'));
  note("read the last cell", window_read_char(w, 22, 77));
  note("read past the last row", window_read_char(w, 23, 0));
  note("put_at past the last column", window_put_char_at(w, 0, 78, 7, 'X'));
  note("goto an unknown window", window_goto(99, 0, 0));
  note("select window 0", window_select(0));
  note("put_at in colour 16", window_put_char_at(w, 0, 0, 16, 'X'));
  // Ten characters start at column 70, but only columns 70 to 77 remain, so eight are read back.
  note("print at the edge", print_at(3, 70, "%s", "0123456789"));
  results += "cut to " + read_back(w, 3, 70, 8) + "\n";
  note("print past the last row", print_at(23, 0, "x"));
  // Unlike print_at, this call is given text with percent signs to show that they are not treated
  // as a format; edit_field prints its default through it.
  note("text written literally", window_print_at_colour(w, 2, 6, 13, "%s%d"));
  // The comma operator makes the write happen first and passes the character read back to note.
  note("PC character 205", (window_put_char_at(w, 2, 20, 7, 205), window_read_char(w, 2, 20)));
  // As a signed char, 0xCD is -51, the value a plain char may carry; the read shows what the kit
  // stored.
  note("signed char 205", (window_put_char_at(w, 2, 21, 7, static_cast<signed char>(0xCD)),
                           window_read_char(w, 2, 21)));
  // Changes only the colour of the four cells; reading them back shows whether the characters
  // survived.
  recolour_cells(w, 2, 6, 4, 5);
  results += "recoloured " + read_back(w, 2, 6, 4) + "\n";
  clear_area(w, 7, 2, 21, 1, 1);
  note("cleared", window_read_char(w, 2, 21));

  int top = open_window(3, 10, 13, 9, double_frame, "T");
  note("second window differs", top != w && top > 0);
  print_at(0, 0, "on top");
  // Writes to the first window while the second lies over it, then reads the cell back through the
  // first window's handle.
  window_put_char_at(w, 0, 2, 7, 'H');
  note("hidden cell kept", window_read_char(w, 0, 2));
  print_at(2, 0, "Second");
  // Holds the picture until a key comes, so both stacking orders can be seen.
  read_prompt_key();
  // print_at takes no window, so the first one must be selected before the next text.
  window_select(w);
  print_at(1, 2, "First again");
  read_prompt_key();
  restore_screen();
  std::fputs(results.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Absent arguments become empty strings, so strcmp gets no null and the field starts empty.
  const char *mode = argc > 1 ? argv[1] : "";
  const char *default_text = argc > 2 ? argv[2] : "";
  if (std::strcmp(mode, "field") == 0)
    return run_field(true, default_text);
  if (std::strcmp(mode, "nobreak") == 0)
    return run_field(false, default_text);
  if (std::strcmp(mode, "keys") == 0)
    return run_keys();
  if (std::strcmp(mode, "cells") == 0)
    return run_cells();
  if (std::strcmp(mode, "exit") == 0) {
    open_main_window();
    // Leaves without restore_screen on purpose; status 3 differs from the 0, 1 and 255 used
    // elsewhere.
    std::exit(3);
  }
  std::fprintf(stderr, "usage: window_probe field|nobreak|keys|cells|exit [default]\n");
  return 1;
}
