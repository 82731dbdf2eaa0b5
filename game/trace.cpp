#include "game/trace.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/rexx.h"
#include "platform/program.h"
#include "platform/utility.h"
#include "rules/board.h"
#include "rules/settings.h"

namespace {
constexpr size_t BufferBytes = size_t(1) << 20;  // about two thousand pieces of a fast Player
constexpr size_t TextBytes = 64;                 // of a command's text; the rest is cut

FILE* TraceFile = nullptr;
std::string TracePath;
std::vector<char> Buffer;  // the file's stdio buffer
std::string Line;          // the record being made, kept to save an allocation each
std::vector<uint8_t> BoardWritten;  // the cells of the last "B" record, one byte each (1: occupied)

long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The text as one word: every byte outside '!'..'~', and the backslash, as
// \xHH; after TextBytes bytes, "\..." and no more.
void AppendText(const char* text, size_t length) {
  static const char Hex[] = "0123456789abcdef";
  for (size_t i = 0; i < length && i < TextBytes; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte > ' ' && byte <= '~' && byte != '\\') {
      Line += char(byte);
    } else {
      Line += "\\x";
      Line += Hex[byte >> 4];
      Line += Hex[byte & 15];
    }
  }
  if (length > TextBytes) Line += "\\...";
}

// The board's cells row by row from the top, one bit each (set: occupied),
// four to a hex digit, the first cell in its highest bit.
void AppendBoard() {
  static const char Hex[] = "0123456789abcdef";
  for (size_t i = 0; i < BoardWritten.size(); i += 4) {
    unsigned digit = 0;
    for (size_t b = 0; b < 4; ++b) digit = digit << 1 | unsigned(i + b < BoardWritten.size() && BoardWritten[i + b]);
    Line += Hex[digit];
  }
}

// Whether the board differs from the last "B" record; it is that record's from now on.
bool BoardChanged() {
  const size_t cells = size_t(COLUMNS) * size_t(ROWS);
  bool changed = BoardWritten.size() != cells;
  BoardWritten.resize(cells);
  for (size_t i = 0; i < cells; ++i) {
    uint8_t occupied = Board[i] != 0;
    changed = changed || BoardWritten[i] != occupied;
    BoardWritten[i] = occupied;
  }
  return changed;
}

void BeginLine(char kind) {
  Line.clear();
  Line += kind;
  Line += ' ';
  Line += std::to_string(Now());
}

void EndLine() {
  Line += '\n';
  std::fwrite(Line.data(), 1, Line.size(), TraceFile);
}

void WriteBoard() {
  BeginLine('B');
  Line += ' ';
  AppendBoard();
  EndLine();
}
}  // namespace

void OpenGameTrace() {
  const char* path = std::getenv("STAKKO_GAME_TRACE");
  if (!path || !*path) return;
  TraceFile = std::fopen(path, "a");
  if (!TraceFile) {
    std::fprintf(stderr, "%s: cannot write the trace %s: %s; the game goes on without it\n", ProgramName(), path,
                 std::strerror(errno));
    return;
  }
  TracePath = path;
  Buffer.resize(BufferBytes);
  std::setvbuf(TraceFile, Buffer.data(), _IOFBF, Buffer.size());
  std::fputs("# stakko trace: S ns columns rows | C ns result1 result2_length text | N ns text | B ns cells\n",
             TraceFile);
  BeginLine('S');
  Line += ' ' + std::to_string(COLUMNS) + ' ' + std::to_string(ROWS);
  EndLine();
}

void TraceCommand(const Message* command) {
  if (!TraceFile) return;
  const auto* m = reinterpret_cast<const RexxMsg*>(command);
  const char* text = m->rm_Args[0];
  const char* word = text ? SkipLeadingBlanks(text) : "";
  // An answer to "BOARD" holds the cells of the last "B" record: where they
  // changed since without a piece coming in (game over, a new game), a
  // record comes first.
  if (m->rm_Result2 && Board && IsWord(word, "BOARD") && BoardChanged()) WriteBoard();
  BeginLine('C');
  Line += ' ' + std::to_string(m->rm_Result1) + ' ';
  Line += m->rm_Result2 ? std::to_string(LengthArgstring(m->rm_Result2)) : std::string("-");
  Line += ' ';
  if (text) AppendText(text, LengthArgstring(text));
  else Line += "\\-";  // no text at all, where an empty one leaves the word empty
  EndLine();
  if (Strnicmp(word, "CONNECT", 7) == 0 || IsWord(word, "DISCONNECT")) std::fflush(TraceFile);
}

void TraceNotice(const char* text) {
  if (!TraceFile) return;
  size_t length = LengthArgstring(text);
  if (length == 4 && std::memcmp(text, "NEWP", 4) == 0 && Board) {
    BoardChanged();
    WriteBoard();
  }
  BeginLine('N');
  Line += ' ';
  AppendText(text, length);
  EndLine();
}

void CloseGameTrace() {
  if (!TraceFile) return;
  bool whole = std::ferror(TraceFile) == 0;
  whole = std::fclose(TraceFile) == 0 && whole;
  if (!whole)
    std::fprintf(stderr, "%s: the trace %s could not be written whole: %s\n", ProgramName(), TracePath.c_str(),
                 std::strerror(errno));
  TraceFile = nullptr;
  Buffer.clear();
  Buffer.shrink_to_fit();
  BoardWritten.clear();
}
