// Makes the manual page grovekeep.1 from its template and the executable's own list of options
// and files, the ones --help prints:
//   grovekeep_man_page TEMPLATE OUTPUT VERSION
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/command_line.h"

namespace {

// Plain text as roff reads it: a backslash and a hyphen escaped, and a line that would start
// with a control character kept as text.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string options() {
  std::string out;
  for (const app::CommandLineOption& option : app::command_line_options()) {
    if (!option.listed) continue;
    out += ".TP\n.B ";
    if (!option.short_name.empty()) out += roff(option.short_name) + ", ";
    out += roff(option.name) + "\n" + roff(option.text) + "\n";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

void replace(std::string& text, std::string_view marker, const std::string& with) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no " + std::string(marker));
  text.replace(at, marker.size(), with);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: grovekeep_man_page TEMPLATE OUTPUT VERSION\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream page;
  page << in.rdbuf();
  std::string text = page.str();
  try {
    replace(text, "@OPTIONS@", options());
    replace(text, "@FILES@", roff(app::data_folder_text()));
    replace(text, "@VERSION@", argv[3]);
  } catch (const std::exception& error) {
    std::cerr << "grovekeep_man_page: " << argv[1] << " has " << error.what() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << text;
  out.close();
  if (!in.is_open() || !out) {
    std::cerr << "grovekeep_man_page: could not make " << argv[2] << " from " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
