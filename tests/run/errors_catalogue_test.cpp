// docs/errors.md against the code: every message that ends a run must have an
// entry. The test reads the program's sources and collects
//  - the first line of every stop: the first text literal (one with at least
//    three letters) of each fail({...}) and ClientError({...}), and the quoted
//    texts of the format literals a failWithOutput(...) renders;
//  - the detail lines of the readers of outside input: the text literals
//    passed to failReading, failTable and the parton-density and heavy-quark
//    grid readers' malformed(...).
//  - the text of every warning: the first text literal of each warn(out, ...).
// Each must appear verbatim in the catalogue (dynamic parts are written there
// as placeholders between the literal pieces).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.hpp"

namespace {

namespace fs = std::filesystem;

fs::path sourceRoot() { return fs::path(CORVANE_FIXTURES).parent_path().parent_path(); }

// The C++ string literals of `code`, escapes resolved (\" and \\ only occur).
std::vector<std::string> literals(const std::string& code) {
  std::vector<std::string> found;
  for (std::size_t pos = 0; pos < code.size(); ++pos) {
    if (code[pos] == '\'' && pos + 2 < code.size()) {  // a character literal such as '"'
      pos += code[pos + 1] == '\\' ? 3 : 2;
      continue;
    }
    if (code[pos] != '"') continue;
    std::string text;
    for (++pos; pos < code.size() && code[pos] != '"'; ++pos) {
      if (code[pos] == '\\' && pos + 1 < code.size()) ++pos;
      text += code[pos];
    }
    found.push_back(text);
  }
  return found;
}

// The argument text of the call whose '(' is at `open`, up to its matching ')'.
std::string argumentsAt(const std::string& code, std::size_t open) {
  int depth = 0;
  bool inString = false;
  for (std::size_t pos = open; pos < code.size(); ++pos) {
    const char c = code[pos];
    if (inString) {
      if (c == '\\') ++pos;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) return code.substr(open + 1, pos - open - 1);
  }
  return code.substr(open + 1);
}

// Argument texts of every call of `name` (not its declaration or definition).
std::vector<std::string> calls(const std::string& code, const std::string& name) {
  std::vector<std::string> found;
  const std::regex call("(^|[^A-Za-z0-9_:])" + name + "\\(");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it) {
    const std::size_t start = static_cast<std::size_t>(it->position(0)) + it->length(1);
    const std::string before = code.substr(start >= 30 ? start - 30 : 0, start >= 30 ? 30 : start);
    if (std::regex_search(before, std::regex("void\\s*$"))) continue;
    found.push_back(argumentsAt(code, start + name.size()));
  }
  return found;
}

bool hasThreeLetters(const std::string& text) {
  return std::count_if(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); }) >= 3;
}

// The texts in single quotes of a format literal such as "('Abort',i5)".
std::vector<std::string> quotedInFormat(const std::string& format) {
  std::vector<std::string> found;
  const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(format.begin(), format.end(), quoted); it != std::sregex_iterator(); ++it) {
    if (hasThreeLetters((*it)[1])) found.push_back((*it)[1]);
  }
  return found;
}

struct Message {
  std::string text;
  std::string where;  // file of the call
};

std::vector<Message> stopMessages(const fs::path& file, const std::string& code) {
  std::vector<Message> found;
  const std::string where = fs::relative(file, sourceRoot()).string();
  for (const char* name : {"fail", "ClientError"}) {
    for (const std::string& args : calls(code, name)) {
      if (args.empty() || args.front() != '{') continue;  // fail(detail) of a parser: not a run stop
      for (const std::string& text : literals(args)) {
        if (hasThreeLetters(text)) {
          found.push_back({text, where});
          break;
        }
      }
    }
  }
  // failWithOutput(kName.render(...) + ...): the format literals of kName.
  for (const std::string& args : calls(code, "failWithOutput")) {
    const std::regex rendered("(k[A-Za-z0-9_]+)\\.render");
    for (auto it = std::sregex_iterator(args.begin(), args.end(), rendered); it != std::sregex_iterator(); ++it) {
      const std::regex definition("Format\\s+" + (*it)[1].str() + "\\(\"([^\"]*)\"");
      std::smatch format;
      if (std::regex_search(code, format, definition)) {
        for (const std::string& text : quotedInFormat(format[1])) found.push_back({text, where});
      }
    }
  }
  return found;
}

std::vector<Message> readerDetails(const fs::path& file, const std::string& code) {
  std::vector<Message> found;
  const std::string where = fs::relative(file, sourceRoot()).string();
  for (const char* name : {"failReading", "failTable", "malformed"}) {
    for (const std::string& args : calls(code, name)) {
      for (const std::string& text : literals(args)) {
        if (hasThreeLetters(text)) found.push_back({text, where});
      }
    }
  }
  return found;
}

std::vector<Message> warnings(const fs::path& file, const std::string& code) {
  std::vector<Message> found;
  const std::string where = fs::relative(file, sourceRoot()).string();
  for (const std::string& args : calls(code, "warn")) {
    for (const std::string& text : literals(args)) {
      if (hasThreeLetters(text)) {
        found.push_back({text, where});
        break;
      }
    }
  }
  return found;
}

std::vector<fs::path> sources(const std::vector<std::string>& rooms) {
  std::vector<fs::path> files;
  for (const std::string& room : rooms) {
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot() / room)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

const std::vector<std::string> kRooms = {"app", "run", "input", "theory", "heavyquark", "engine", "results", "toy", "client"};

TEST(ErrorsCatalogue, EveryStopMessageHasAnEntry) {
  const std::string catalogue = readAll(sourceRoot() / "docs" / "errors.md");
  ASSERT_FALSE(catalogue.empty()) << "docs/errors.md is missing";
  std::vector<Message> messages;
  for (const fs::path& file : sources(kRooms)) {
    const std::string code = readAll(file);
    for (const Message& m : stopMessages(file, code)) messages.push_back(m);
  }
  // Guards the scanner itself: the stops of every room are found.
  EXPECT_GT(messages.size(), 40u);
  for (const Message& m : messages) {
    EXPECT_NE(catalogue.find(m.text), std::string::npos)
        << "docs/errors.md has no entry for \"" << m.text << "\" (" << m.where << ")";
  }
}

TEST(ErrorsCatalogue, EveryReaderDetailHasAnEntry) {
  const std::string catalogue = readAll(sourceRoot() / "docs" / "errors.md");
  std::vector<Message> details;
  for (const fs::path& file : sources({"input", "theory", "heavyquark"})) {
    const std::string code = readAll(file);
    for (const Message& m : readerDetails(file, code)) details.push_back(m);
  }
  EXPECT_GT(details.size(), 20u);
  for (const Message& m : details) {
    EXPECT_NE(catalogue.find(m.text), std::string::npos)
        << "docs/errors.md has no entry for the detail \"" << m.text << "\" (" << m.where << ")";
  }
}

TEST(ErrorsCatalogue, EveryWarningHasAnEntry) {
  const std::string catalogue = readAll(sourceRoot() / "docs" / "errors.md");
  std::vector<Message> found;
  for (const fs::path& file : sources(kRooms)) {
    const std::string code = readAll(file);
    for (const Message& m : warnings(file, code)) found.push_back(m);
  }
  EXPECT_GE(found.size(), 6u);
  for (const Message& m : found) {
    EXPECT_NE(catalogue.find(m.text), std::string::npos)
        << "docs/errors.md has no entry for the warning \"" << m.text << "\" (" << m.where << ")";
  }
}

// The scanner on a made-up source: what it must and must not take as a stop.
TEST(ErrorsCatalogue, ScannerFindsStopsAndSkipsDefinitions) {
  const std::string code =
      "[[noreturn]] void fail(std::initializer_list<std::string_view> lines);\n"
      "void g() { fail({std::string(key) + \"=\" + \" is outside the range\"}); }\n"
      "void h() { if (x) fail(\"a parser detail\"); }\n"
      "static const Format kGone(\"('Can not find it =',i5)\");\n"
      "void k() { failWithOutput(kGone.render(1)); }\n"
      "void m() { throw ClientError({\"Too many \" + n, name}); }\n";
  std::vector<std::string> texts;
  for (const Message& m : stopMessages(sourceRoot() / "made_up.cpp", code)) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{" is outside the range", "Too many ", "Can not find it ="}));
}

}  // namespace
