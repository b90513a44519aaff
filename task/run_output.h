// What the launcher keeps of one run's standard error while it copies it to
// the log: the first and the last line, for the run's event. However long
// the lines before it, the last line is this run's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrelay::task {

// A line's message: without a leading log time stamp ("YYYY/MM/DD HH:MM:SS ")
// and without its line end. A line without a stamp stays as it is.
std::string_view MessageOf(std::string_view line);

class RunOutput {
 public:
  // Bytes kept of any one line; a longer line is cut on a UTF-8 character
  // boundary and ends in "...".
  static constexpr std::size_t kLineLimit = 4096;

  // The next bytes of the output, in any pieces.
  void Feed(std::string_view bytes);

  // The first and the last line that holds more than blanks, without line
  // end; a last line without a line feed counts. Empty when there was none.
  std::string FirstLine() const;
  std::string LastLine() const;

  // The last line that carries a log time stamp (what the exe logged last,
  // its error when it failed), the stamp kept; LastLine() when none does.
  std::string LastLoggedLine() const;

 private:
  void EndLine();

  std::string current_;  // the line being read, at most kLineLimit bytes
  bool cut_ = false;     // current_ lost bytes
  std::string first_;
  std::string last_;
  std::string last_logged_;
};

}  // namespace ostrelay::task
