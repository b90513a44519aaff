// The parts of the key file that are the same on every system.
#include "keyfile/keyfile.h"

namespace ostrelay::keyfile {

std::string_view TrimLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return text;
}

}  // namespace ostrelay::keyfile
