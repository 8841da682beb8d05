// support/memory_console.h: memory-backed streams for tests that check what
// was printed: a FILE that writes into memory, and a LogConsole whose
// output and error streams are two of them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"

namespace kz3::testing {

// A FILE that writes into memory; text() reads back what was written.
class MemStream {
 public:
  MemStream() : f_(open_memstream(&buf_, &len_)) {}
  ~MemStream() {
    std::fclose(f_);
    std::free(buf_);
  }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;

  FILE* file() { return f_; }
  std::string text() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* f_;
};

// A LogConsole whose two streams are memory streams.
class MemoryConsole {
 public:
  MemoryConsole() {
    console.out = out_.file();
    console.err = err_.file();
  }
  MemoryConsole(const MemoryConsole&) = delete;
  MemoryConsole& operator=(const MemoryConsole&) = delete;

  std::string out() { return out_.text(); }
  std::string err() { return err_.text(); }

  LogConsole console;

 private:
  MemStream out_;
  MemStream err_;
};

}  // namespace kz3::testing
