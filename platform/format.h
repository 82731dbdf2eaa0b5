// The text of a requester: a printf-like format filled from an array of
// argument slots, the way es_TextFormat is filled for EasyRequestArgs. Plain
// computation, no system header.
#pragma once
#include <string>

// The format with each conversion replaced by the next slot of args (an
// array of uintptr_t, one slot per argument; null: every argument is 0, a
// text is empty): "%s" a const char* (null shows nothing), "%ld"/"%d" a
// signed number, "%lu"/"%u" unsigned, "%lx" hexadecimal, "%%" a percent
// sign. A width (at most 256) pads with blanks, or with zeros after '0';
// '-' pads on the right. Any other conversion shows a percent sign and what
// follows its flags and width, and takes no slot. A null format is the
// empty text.
// Who calls: EasyRequestArgs, for the text it shows.
std::string FormatText(const char* format, const void* args);
