// The installer's screen, written once: the window, the logical colours it
// uses and where each text stands, as (row, column) of the window's
// interior. The installer, its screen routines and their probe share it.
#pragma once

// Logical colours of the window kit.
enum LogicalColour {
    colour_status = 1, // the status line
    colour_field = 5,  // a field while it is edited
    colour_window = 7, // the window's own colour; clearing
    colour_frame = 9,  // frame and title
    colour_answer = 13, // answers shown back, messages
};

constexpr int window_rows = 23;
constexpr int window_columns = 78;
// The double-line set: horizontal, vertical, top-left, top-right,
// bottom-right, bottom-left.
inline constexpr unsigned char double_frame[6] = {205, 186, 201, 187, 188, 200};

constexpr int prompt_column = 6;
constexpr int field_column = 38; // a directory field
constexpr int field_width = 35;
constexpr int answer_column = 54; // a yes/no field
constexpr int answer_width = 3;

constexpr int product_row = 4;
constexpr int api_row = 6;
constexpr int samples_row = 8;
constexpr int status_row = 11;
constexpr int status_width = 50;
constexpr int message_row = 19; // "Cannot make directory ..."
constexpr int error_row = 20;   // an abort's message
constexpr int key_row = 21;     // "Press any key ..."
// The rows below stay empty: a screen of 24 lines may cut them.
constexpr int rows_in_use = key_row + 1;

// A question's row is cleared from the prompt column before its directory
// prompt takes the row.
constexpr int question_columns = 72;
// Rows message_row to key_row, cleared once a message is acknowledged.
constexpr int message_area_column = 5;
constexpr int message_area_rows = 3;
constexpr int message_area_columns = 72;
