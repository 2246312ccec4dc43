// kvcfg: makes sure a valid kelvane.cfg lies beside the program, lets the
// user choose the video display, and tells its caller by the exit status
// whether to enter the modeller.
#pragma once

#include "cfgfile.h"
#include "console.h"

#include <cstdint>

enum ExitStatus { exit_enter_modeller = 0, exit_leave = 1 };

struct KvcfgState {
    config_record current;
    config_record saved_record;
    const char *version = "";
    std::int16_t started_configured = 0;
    std::int16_t config_on_disk = 0;
    std::int16_t config_changed = 0;
};

extern KvcfgState kvcfg;

// The whole run; it ends the program with the exit status.
[[noreturn]] void kvcfg_main(int argc, char *argv[]);

// Writes the whole file; on failure says so and ends the program with
// status 1.
void save_config(const config_record &record);

int choose_from_menu(const char *const items[], int count);
int choose_device(const device_entry *table, int count, int default_number);
// What a break (Ctrl-C, or the end of input) does: the session ends, and a
// file never completed goes.
[[noreturn]] void kvcfg_break();
