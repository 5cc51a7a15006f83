#pragma once
// The shop's own login as the README's "Several desks" section makes it:
// its SQL blocks, read from the README itself, so that the tests log in
// with exactly the grants a shop gives its desks.
#include <fstream>
#include <sstream>
#include <string>

namespace px::test {

constexpr const char* DeskUser = "PXDESK";
constexpr const char* DeskPassword = "desk'pw 1";

// The SQL block number Block (from 0) of the README's "Several desks", its
// lines without their indentation.
inline std::string ReadmeSqlBlock(int block) {
  std::ifstream in(std::string(PX_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t section = readme.find("## Several desks");
  if (section == std::string::npos) return {};
  size_t start = section, end = section;
  for (int n = 0; n <= block; ++n) {
    start = readme.find("```sql\n", end);
    if (start == std::string::npos) return {};
    end = readme.find("```", start + 7);
    if (end == std::string::npos) return {};
    end += 3;
  }
  std::string script;
  std::istringstream lines(readme.substr(start + 7, end - 3 - start - 7));
  for (std::string line; std::getline(lines, line);)
    if (line.find_first_not_of(' ') != std::string::npos) script += line.substr(line.find_first_not_of(' ')) + "\n";
  return script;
}

// The README's block that makes the shop's login, with DeskPassword in
// place of the placeholder.
inline std::string ReadmeShopUserScript() {
  std::string script = ReadmeSqlBlock(0);
  const std::string placeholder = "'choose-a-password'";
  const size_t at = script.find(placeholder);
  if (at == std::string::npos) return {};
  return script.replace(at, placeholder.size(), "'desk''pw 1'");
}

}  // namespace px::test
