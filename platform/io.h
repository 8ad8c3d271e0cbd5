// IO: console text on standard output and one queue of key presses, fed by
// the terminal and by the program's window.
#pragma once

namespace IO {

// Writes `s` to standard output at once, with no line end.
void WrStr(const char* s);

// Writes a line end ("\n"; a terminal shows it as carriage return and line feed).
void WrLn();

// True when a key press is waiting. Shows the window's finished frame first,
// then gathers keys from the window and the terminal; never waits.
bool KeyPressed();

// Waits for a key press and takes the oldest: its character, or 0 for a key
// without one (cursor and function keys).
char RdKey();

}  // namespace IO
