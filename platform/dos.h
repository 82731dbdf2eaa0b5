// dos services: number parsing, the shell's output, the command template,
// error codes and their texts, the current directory.
#pragma once
#include <cstdint>

// Reads a decimal number: leading blanks and tabs skipped, an optional sign,
// digits; whatever follows is ignored. Returns the number of characters
// consumed, or -1 when no digit was read (then *value is unchanged). A value
// beyond 32 bits saturates at the nearest limit.
int32_t StrToLong(const char* text, int32_t* value);

// The shell's output (standard output) and writing to a handle.
using BPTR = intptr_t;
BPTR Output();
int32_t Write(BPTR file, const void* buffer, int32_t length);  // bytes written, -1 on error

// Exit codes of a program.
constexpr int32_t RETURN_OK = 0;
constexpr int32_t RETURN_WARN = 5;
constexpr int32_t RETURN_FAIL = 20;

// The last dos error of the calling thread, and its text on the output.
constexpr int32_t ERROR_NO_FREE_STORE = 103;
constexpr int32_t ERROR_BAD_TEMPLATE = 114;
constexpr int32_t ERROR_BAD_NUMBER = 115;
constexpr int32_t ERROR_REQUIRED_ARG_MISSING = 116;
constexpr int32_t ERROR_KEY_NEEDS_ARG = 117;
constexpr int32_t ERROR_TOO_MANY_ARGS = 118;
constexpr int32_t ERROR_LINE_TOO_LONG = 120;
constexpr int32_t ERROR_OBJECT_NOT_FOUND = 205;
int32_t IoErr();
// Writes "header: text" (or the text alone when header is null) and a line
// feed to the output; returns false for code 0.
bool PrintFault(int32_t code, const char* header);

// The command line of a shell start, as the program received it. Set once by
// the program's entry before anything reads arguments.
void SetCommandLine(int argc, char** argv);

// Parses the command line against a template such as
// "P=PORTNAME,H=HOSTNAME,PRI/N/K,FAST/S": items separated by commas, aliases
// by '='; /S a switch, /K keyword required, /N a number, /A required.
// Keywords match in any case, as KEY=value or KEY value; other words fill
// the items without /K or /S in template order. Slots not given keep what
// the caller put there: text slots get a const char*, /N slots a pointer to
// an int32_t, /S slots 1. A lone "?" prints the template and reads the line
// from standard input instead. Returns a handle owning the texts, or null
// with IoErr() set.
struct RDArgs;
RDArgs* ReadArgs(const char* templ, intptr_t* array, RDArgs* own);
void FreeArgs(RDArgs* args);  // null does nothing

// Whether word names an item of the template that takes a value (any but a
// /S switch), in any case, so that the word after it is that value.
// Who calls: the Player's main, which tells a mistyped switch from a value.
bool TemplateKeywordTakesValue(const char* templ, const char* word);

// Makes a directory current; returns the previous one (a path handle).
using Lock = const char*;
Lock CurrentDir(Lock directory);
