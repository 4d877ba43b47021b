// The argument and environment vectors that execve takes, over strings the caller keeps alive
// until the exec.
#pragma once

#include <string>
#include <vector>

namespace pierwick::sandbox {

// Pointers into `texts`, then the null pointer that ends the vector.
inline std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace pierwick::sandbox
