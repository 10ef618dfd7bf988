// The terminal's input and output for the start dialog and the prompts.
//
// stdout carries exactly the lines of the message list; everything else
// (caption, dialog texts, prompts, message boxes) goes to stderr, so a
// run's report can be read apart from its chrome.  Answers come from stdin,
// one line per prompt; on a terminal the prompts are interactive.
#pragma once

namespace term {

void Init();
int Interactive();  // stdin is a terminal

// One line of the message list on stdout (system text, converted).
void ListLine(const char* text);
// The progress line on stdout, rewritten in place, when stdout is a
// terminal (nothing otherwise); empty clears it.  Any other output clears
// it first.
void Progress(const char* text);
// Chrome on stderr: a system text (converted), or a host text as it is.
void Show(const char* text);
void ShowHost(const char* text);

// Reads one line of input (the line break dropped) into buffer, as the
// host's text, and returns 1.  0 when Ctrl-C was pressed at the prompt, or
// at the end of input on a terminal (Ctrl-D): the user's Cancel.  -1 at
// the end of input from a file or pipe: no answer can come.  Without echo
// on a terminal when hidden is set.
int ReadLine(char* buffer, int size, int hidden);

// 1 once after Ctrl-C was pressed outside a prompt: the start dialog's
// Cancel.
int TakeInterrupt();

// The character a button label marks with '&', upper-cased; and the label
// shown with that character in brackets ("&Yes" -> "[Y]es").
char Mnemonic(const char* label);
void ShowLabel(const char* label, char* out, int size);
// A static text's label without its '&'.
void PlainLabel(const char* label, char* out, int size);

}  // namespace term
