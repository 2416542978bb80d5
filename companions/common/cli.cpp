/*
 * Walks argv once, matching each argument against the given options and storing values through
 * their pointers. It also reads or writes whole files in binary mode, turning a failure into a
 * message that names the path.
 */
#include "companions/common/cli.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace companion {

Options ParseOptions(int argc, char** argv, const std::vector<Option>& options, std::string& error) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") return Options::help;
    const std::size_t eq = arg.find('=');
    // Only "--" options may carry "=VALUE": "--data=x.txt" gives the name "--data" and the value
    // "x.txt".
    const bool inline_value = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inline_value) {
      value = arg.substr(eq + 1);
      arg.erase(eq);
    }
    const Option* option = nullptr;
    // There is no break, so when two options share a name the last one listed receives the
    // argument.
    for (const Option& o : options)
      if (arg == o.name) option = &o;
    if (!option) {
      error = "unknown argument '" + arg + "' (--help explains the arguments)";
      return Options::refused;
    }
    if (!option->value) {
      if (inline_value) {
        error = arg + " takes no value (--help explains the arguments)";
        return Options::refused;
      }
      *option->given = true;
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        error = arg + " needs a value (--help explains the arguments)";
        return Options::refused;
      }
      // The next argument is taken as the value even when it starts with "--".
      value = argv[++i];
    }
    *option->value = value;
    if (option->given) *option->given = true;
  }
  return Options::ok;
}

bool ReadFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  // Closing flushes the buffer, so a failure while writing it out is also caught by the check
  // below.
  if (out) out.close();
  if (!out) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace companion
