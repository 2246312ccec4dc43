// Drives the window kit on a real terminal, for the pseudo-terminal tests.
//
//   window_probe field [default]    the installer's window and its product
//                                   directory field, break checking on
//   window_probe nobreak [default]  the same with break checking off
//   window_probe keys               type-ahead flushed, then the codes of
//                                   prompt keys and field keys up to Enter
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

const unsigned char double_frame[6] = {205, 186, 201, 187, 188, 200};

void on_break() {
  restore_screen();
  std::printf("break\n");
  std::exit(255);
}

int open_main_window() {
  char title[80];
  std::snprintf(title, sizeof title,
                "\xCD\xCD\xCD Kelvane Installation Program    Version %s%c   Brennick, Inc. ",
                "3.1", ' ');
  int window = open_window(23, 78, 7, 9, double_frame, title);
  print_at(4, 6, "Desired Kelvane Directory:");
  print_at_colour(11, 6, 1, "%-50s", "Installing Kelvane. Please wait...");
  print_at_colour(19, 6, 13, "Cannot make directory %s. Please re-enter.", "Q:\\X");
  return window;
}

int run_field(bool checking, const char *default_text) {
  int window = open_main_window();
  set_break_handler(on_break);
  set_break_checking(checking);
  break_in_fields = 1;
  char result[81];
  edit_field(window, 4, 38, 35, result, sizeof result, default_text);
  press_any_key();
  restore_screen();
  std::printf("field [%s]\n", result);
  return 0;
}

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
  print_at(2, 6, "Type ahead");
  while (!key_waiting())
    usleep(10000);
  flush_keyboard();
  print_at(2, 6, "Flushed   ");
  std::string prompt = codes_until_enter(read_prompt_key);
  print_at(2, 6, "Field keys");
  std::string field = codes_until_enter(read_field_key);
  print_at(2, 6, "Enter     ");
  wait_for_enter();
  restore_screen();
  std::printf("prompt: %s\nfield: %s\n", prompt.c_str(), field.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  const char *default_text = argc > 2 ? argv[2] : "";
  if (std::strcmp(mode, "field") == 0)
    return run_field(true, default_text);
  if (std::strcmp(mode, "nobreak") == 0)
    return run_field(false, default_text);
  if (std::strcmp(mode, "keys") == 0)
    return run_keys();
  if (std::strcmp(mode, "exit") == 0) {
    open_main_window();
    std::exit(3);
  }
  std::fprintf(stderr, "usage: window_probe field|nobreak|keys|exit [default]\n");
  return 1;
}
