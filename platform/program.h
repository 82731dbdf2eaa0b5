// What every installed program answers before it reads anything else: the
// words --help and --version. The version is the one of the whole build
// (the CMake project's), the same in every program. And the name the
// program goes by in the platform layer's own lines on standard error.
#pragma once

// Looks for "--help" or "--version" among the arguments before a "--"; the
// first one found is answered on standard output: the help text as given,
// or "<program> (Stakko) <version>". Returns true when one was answered (the
// program then ends with exit code 0), false when neither is there and the
// arguments are the program's own to read.
// Who calls: each program's main, first thing.
bool AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* help);

// The name before the platform layer's own lines on standard error, such as
// "Stakko: no display (SDL: ...)". "Stakko" until a program names itself;
// the text is kept, not copied. Who calls: the shared start (RunProgram),
// from the program's own start record; the platform layer reads it.
void SetProgramName(const char* name);
const char* ProgramName();
