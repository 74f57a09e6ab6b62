// How a test names a cell colour when it tells the one it wanted from the
// one it got.
#pragma once

#include <string>

#include "terminal/screen.h"

namespace kova::testing {

inline std::string describe(const terminal::Colour& c) {
  switch (c.kind) {
    case terminal::Colour::Kind::Default:
      return "default";
    case terminal::Colour::Kind::Indexed:
      return "index " + std::to_string(c.index);
    case terminal::Colour::Kind::Direct:
      return "rgb " + std::to_string(c.rgb);
  }
  return "?";
}

}  // namespace kova::testing
