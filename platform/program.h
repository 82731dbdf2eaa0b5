// What every installed program answers before it reads anything else: the
// words --help and --version. The version is the one of the whole build
// (the CMake project's), the same in every program. And the name the
// program goes by at the start of every line it writes on standard error.
#pragma once

// Names the program as it was invoked (ProgramName: the last part of
// argv[0], or program when that is empty), then looks for "--help" or
// "--version" among the arguments before a "--"; the first one found is
// answered on standard output: the help text as given, or "<program>
// (Stakko) <version>". Returns true when one was answered (the program then
// ends with exit code 0), false when neither is there and the arguments are
// the program's own to read.
// Who calls: each program's main, first thing.
bool AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* help);

// The name at the start of every line a program writes on standard error,
// such as "stakko: no display (SDL: ...)": the program's name as invoked,
// set by AnswerHelpOrVersion; "Stakko" until a program names itself (the
// tests of the platform layer). The text is kept, not copied.
// Who calls: AnswerHelpOrVersion (and tests) set it; every message reads it.
void SetProgramName(const char* name);
const char* ProgramName();
