// netpbm's library ends the process itself (status 1, its own wording) on
// a bad image or a failed write, unless it is given a place to jump to.
// This gives it one and keeps its message, so that the program reports
// the failure in its own words and ends in its own way.
#pragma once

#include <csetjmp>

// Where netpbm jumps on an error: the program's main sets it with setjmp.
extern std::jmp_buf netpbm_failed;

// Hands netpbm the jump and a keeper for its message; its notices go to
// standard error under the program's name.
void catch_netpbm_errors();

// The message of the last error, without a line end.
const char *netpbm_message();
