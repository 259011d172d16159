// Runs the URL conformance data files of web-platform-tests against harlune_url.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

using harlune::Json;
namespace url = harlune::url;

// Automake and Meson test harnesses count exit status 77 as a skipped test.
constexpr int skip_exit_code = 77;

constexpr std::string_view usage_text = R"(usage: url_conformance [--kind KIND] [--expected-failures LIST] FILE...

Runs web-platform-tests URL data files and prints each failing case (input, base,
expected, got), then "N passed, M failed, K skipped". Exit status 0 when nothing
failed, 1 when something did, 77 when a data file does not exist.

KIND is one of:
  urltest     urltestdata.json: parse input against base, compare every given component
  toascii     toascii.json, IdnaTestV2.json: the host of "https://" + input + "/x"
  urlencoded  urlencoded-parser.json: application/x-www-form-urlencoded pairs
  urlpattern  urlpatterntestdata.json: cases of a single constructor string that uses
              no pattern syntax besides "*"; every other case counts as skipped
Without --kind the kind follows from each file name: urltestdata*, toascii*, IdnaTest*,
urlencoded*, urlpattern*.

LIST names inputs known to fail, one JSON string per line; lines starting with "#"
say why. A listed case must still fail (it counts as skipped); if it passes, that is
a failure, so that the list stays true.
)";

enum class Kind { urltest, toascii, urlencoded, urlpattern };

std::optional<Kind> kind_from_name(std::string_view name) {
  if (name == "urltest") return Kind::urltest;
  if (name == "toascii") return Kind::toascii;
  if (name == "urlencoded") return Kind::urlencoded;
  if (name == "urlpattern") return Kind::urlpattern;
  return std::nullopt;
}

// Matches only on a prefix of the file name, so urltestdata followed by any suffix still counts as
// urltest; other names give nullopt, and main then asks for --kind.
std::optional<Kind> kind_from_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.starts_with("urltestdata")) return Kind::urltest;
  if (name.starts_with("toascii") || name.starts_with("IdnaTest")) return Kind::toascii;
  if (name.starts_with("urlencoded")) return Kind::urlencoded;
  if (name.starts_with("urlpattern")) return Kind::urlpattern;
  return std::nullopt;
}

// Reads the whole file as bytes; a file that cannot be opened gives empty text, and main checks
// that each data file exists first.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

bool is_hex_escape_at(std::string_view text, std::size_t index, char first_low, char first_high) {
  if (index + 6 > text.size() || text[index] != '\\' || text[index + 1] != 'u') return false;
  const char lead = static_cast<char>(text[index + 2] | 0x20);
  const char second = static_cast<char>(text[index + 3] | 0x20);
  return lead == 'd' && second >= first_low && second <= first_high;
}

// JavaScript hands the tests USVStrings, in which a lone surrogate is U+FFFD; the JSON
// reader rejects lone surrogates, so they are replaced before reading.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    const bool high = is_hex_escape_at(text, i, '8', 'b');
    const bool low = is_hex_escape_at(text, i, 'c', 'f');
    if (high && is_hex_escape_at(text, i + 6, 'c', 'f')) {
      out.append(text.substr(i, 12));
      // Adding 11 plus the loop's ++i steps over the whole 12-character pair; adding 5 likewise
      // steps over a 6-character escape.
      i += 11;
    } else if (high || low) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Entries are matched against each case's input string, so a list names inputs, not files; the
// same input in several lists ends up as one set entry.
std::set<std::string> read_expected_failures(const std::filesystem::path& path) {
  std::set<std::string> inputs;
  std::ifstream stream(path);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    inputs.insert(Json::parse(line).get<std::string>());
  }
  return inputs;
}

std::string show(const Json& value) { return harlune::to_json_text(value); }

class Tally {
 public:
  // Keeps a reference to the set, so the set must outlive the Tally; main declares both in the
  // same scope.
  explicit Tally(const std::set<std::string>& known_failures) : known_failures_(known_failures) {}

  // `problem` is empty when the case behaved as expected.
  void record(const std::string& input, const Json& base, const std::string& problem) {
    // A pass that is not listed counts as passed, and a listed failure counts as skipped. An
    // unlisted failure is printed and counted as failed, and so is a listed case that passes,
    // which reports stale list entries.
    const bool known = known_failures_.contains(input);
    if (problem.empty() && known) {
      ++failed_;
      std::cout << "FAIL input=" << show(input) << " base=" << show(base)
                << ": listed as an expected failure but passed\n";
    } else if (problem.empty()) {
      ++passed_;
    } else if (known) {
      ++skipped_;
    } else {
      ++failed_;
      std::cout << "FAIL input=" << show(input) << " base=" << show(base) << ": " << problem << "\n";
    }
  }
  void skip() { ++skipped_; }

  int failed() const { return failed_; }
  void print_summary() const {
    std::cout << passed_ << " passed, " << failed_ << " failed, " << skipped_ << " skipped\n";
  }

 private:
  const std::set<std::string>& known_failures_;
  int passed_ = 0, failed_ = 0, skipped_ = 0;
};

std::string describe_mismatch(std::string_view what, const Json& expected, const Json& got) {
  return "expected " + std::string(what) + " " + show(expected) + ", got " + show(got);
}

// An absent port becomes the empty string for comparison.
std::string port_text(const url::Url& parsed) {
  return parsed.port() ? std::to_string(*parsed.port()) : std::string();
}

// Returns an empty string on a pass, or else the first mismatch. A base that fails to parse passes
// only when the case expects failure. Components are checked only where the case gives them, in
// the listed order, so the first one that differs is reported.
std::string check_url_case(const Json& test) {
  const std::string input = test.at("input").get<std::string>();
  std::optional<harlune::Result<url::Url>> base;
  // A missing or null base leaves base empty, and the input is then parsed on its own.
  if (test.contains("base") && !test.at("base").is_null()) base.emplace(url::parse(test.at("base").get<std::string>()));
  const bool expect_failure = test.value("failure", false);
  if (base && !base->ok()) {
    return expect_failure ? "" : "base failed to parse: " + base->error();
  }
  const auto parsed = url::parse(input, base ? &base->value() : nullptr);
  // When failure is expected, a successful parse is reported as failure true against the href it
  // produced.
  if (expect_failure) return parsed ? describe_mismatch("failure", true, parsed->href()) : "";
  if (!parsed) return "expected href " + show(test.at("href")) + ", got failure: " + parsed.error();
  const std::pair<const char*, std::string> components[] = {
      {"href", parsed->href()},
      {"protocol", std::string(parsed->protocol())},
      {"username", std::string(parsed->username())},
      {"password", std::string(parsed->password())},
      {"host", std::string(parsed->host_with_port())},
      {"hostname", std::string(std::string(parsed->host()))},
      {"port", port_text(*parsed)},
      {"pathname", std::string(parsed->pathname())},
      {"search", std::string(parsed->search())},
      {"hash", std::string(parsed->hash())},
  };
  for (const auto& [name, got] : components) {
    if (test.contains(name) && test.at(name).get<std::string>() != got) {
      return describe_mismatch(name, test.at(name), got);
    }
  }
  return "";
}

std::string check_toascii_case(const Json& test) {
  const std::string input = test.at("input").get<std::string>();
  const auto parsed = url::parse("https://" + input + "/x");
  const Json& output = test.at("output");
  // A null output means the host must be rejected, so a parse failure counts as a pass.
  if (output.is_null()) return parsed ? describe_mismatch("failure", nullptr, std::string(parsed->host())) : "";
  if (!parsed) return describe_mismatch("host", output, "failure: " + parsed.error());
  if (parsed->host() != output.get<std::string>()) {
    return describe_mismatch("host", output, std::string(parsed->host()));
  }
  if (parsed->pathname() != "/x") return describe_mismatch("pathname", "/x", std::string(parsed->pathname()));
  return "";
}

// The parsed pairs become an array of two-element arrays compared whole with output, so order and
// duplicates matter.
std::string check_urlencoded_case(const Json& test) {
  Json got = Json::array();
  for (const auto& [name, value] : url::parse_form_urlencoded(test.at("input").get<std::string>())) {
    got.push_back(Json::array({name, value}));
  }
  return got == test.at("output") ? "" : describe_mismatch("pairs", test.at("output"), got);
}

// Whether a constructor string uses URL-pattern syntax that the subset leaves out.
bool within_pattern_subset(std::string_view pattern) {
  // Backslashes, braces, parentheses, + and @ put a pattern outside the subset, as does *?,
  // leaving only plain text, bare * and colons to check.
  if (pattern.find_first_of("\\{}()+@") != std::string_view::npos) return false;
  if (pattern.find("*?") != std::string_view::npos) return false;
  // A scheme is required: no colon at all, or one at position 0, excludes the pattern.
  const std::size_t scheme_end = pattern.find(':');
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  // Every other ":" must separate a port: one followed by a name starts a named group.
  for (std::size_t colon = pattern.find(':', scheme_end + 1); colon != std::string_view::npos;
       colon = pattern.find(':', colon + 1)) {
    const char next = colon + 1 < pattern.size() ? pattern[colon + 1] : '/';
    if (!(next == '*' || next == '/' || next == '?' || next == '#' || (next >= '0' && next <= '9'))) return false;
  }
  // Only /, *, ? or # may follow the scheme's colon, so a pattern such as data:text is left out.
  const char after_scheme = scheme_end + 1 < pattern.size() ? pattern[scheme_end + 1] : '/';
  return after_scheme == '/' || after_scheme == '*' || after_scheme == '?' || after_scheme == '#';
}

struct PatternInput {
  std::string text;
  std::optional<std::string> base;
};

// The pattern case's inputs when they are a URL string and an optional base string.
std::optional<PatternInput> string_inputs(const Json& test) {
  // A case without inputs yields an empty PatternInput rather than nullopt, so compile-only cases
  // still run.
  if (!test.contains("inputs")) return PatternInput{};
  const Json& inputs = test.at("inputs");
  // Only one or two entries, each a string, are accepted; anything else returns nullopt and the
  // caller skips the case.
  if (inputs.empty() || inputs.size() > 2) return std::nullopt;
  for (const Json& input : inputs) {
    if (!input.is_string()) return std::nullopt;
  }
  PatternInput result{inputs[0].get<std::string>(), std::nullopt};
  if (inputs.size() == 2) result.base = inputs[1].get<std::string>();
  return result;
}

void run_pattern_case(const Json& test, Tally& tally) {
  const Json& pattern_args = test.at("pattern");
  const auto input = string_inputs(test);
  // The case is skipped when it has anything but a single string argument, inputs that are not
  // plain strings, syntax outside the subset, or an expected_match given as a string.
  if (pattern_args.size() != 1 || !pattern_args[0].is_string() || !input ||
      !within_pattern_subset(pattern_args[0].get<std::string>()) ||
      (test.contains("expected_match") && test.at("expected_match").is_string())) {
    tally.skip();
    return;
  }
  const std::string source = pattern_args[0].get<std::string>();
  const auto compiled = url::UrlPattern::compile(source);
  // An error is expected when expected_obj is the string error; in that case, or when compile
  // fails, only compile agreement is checked and no match follows.
  const bool expect_error = test.contains("expected_obj") && test.at("expected_obj") == "error";
  std::string problem;
  if (expect_error || !compiled) {
    // The two sides differ either when the pattern compiled although an error was expected, or
    // when it failed although none was.
    if (expect_error != !compiled) {
      problem = compiled ? "expected a compile error" : "expected the pattern to compile, got: " + compiled.error();
    }
  } else if (test.contains("inputs")) {
    // Any non-null expected_match counts as expecting a match, and an input URL that fails to
    // parse counts as no match.
    const bool expected = test.contains("expected_match") && !test.at("expected_match").is_null();
    const auto parsed = input->base ? url::parse(input->text, *input->base) : url::parse(input->text);
    const bool got = parsed && compiled->matches(*parsed);
    if (got != expected) {
      problem = "input " + show(input->text) + (input->base ? " base " + show(*input->base) : "") +
                ": expected " + (expected ? "a match" : "no match") + ", got " + (got ? "a match" : "no match");
    }
  }
  // Recorded under the pattern source, so the expected-failures list names patterns for this kind,
  // and all cases with the same source share one entry.
  tally.record(source, nullptr, problem);
}

void run_file(Kind kind, const Json& data, Tally& tally) {
  for (const Json& test : data) {
    // String entries are neither counted nor skipped.
    if (test.is_string()) continue;  // comments
    // Cases without an input are recorded under the empty string.
    const std::string input = test.contains("input") ? test.at("input").get<std::string>() : "";
    switch (kind) {
      // A missing base is passed as null JSON for the printed line.
      case Kind::urltest: tally.record(input, test.value("base", Json()), check_url_case(test)); break;
      case Kind::toascii: tally.record(input, nullptr, check_toascii_case(test)); break;
      case Kind::urlencoded: tally.record(input, nullptr, check_urlencoded_case(test)); break;
      case Kind::urlpattern: run_pattern_case(test, tally); break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Kind> forced_kind;
  std::set<std::string> known_failures;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A flag given last, with no value after it, falls through to the starts_with("--") branch and
    // prints the usage.
    if ((arg == "--kind" || arg == "--expected-failures") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (arg == "--kind") {
        forced_kind = kind_from_name(value);
        if (!forced_kind) {
          std::cerr << "unknown kind \"" << value << "\"\n" << usage_text;
          return 2;
        }
      } else if (!std::filesystem::exists(value)) {
        std::cerr << "expected-failures list not found: " << value << "\n";
        return 2;
      } else {
        // Several --expected-failures lists are merged into one set.
        known_failures.merge(read_expected_failures(value));
      }
    } else if (arg == "--help") {
      std::cout << usage_text;
      return 0;
    } else if (arg.starts_with("--")) {
      std::cerr << usage_text;
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << usage_text;
    return 2;
  }

  Tally tally(known_failures);
  for (const auto& file : files) {
    // A missing file stops the whole run with exit 77, even after earlier files were checked;
    // their failure lines stay printed, but no summary is.
    if (!std::filesystem::exists(file)) {
      std::cout << "shared test data not found: " << file.string() << "\n";
      return skip_exit_code;
    }
    // --kind applies to every file; without it each file's name decides.
    const auto kind = forced_kind ? forced_kind : kind_from_file_name(file);
    if (!kind) {
      std::cerr << "cannot tell the kind of " << file.string() << "; use --kind\n" << usage_text;
      return 2;
    }
    // Each file is read whole, patched, parsed and run, and all files feed one Tally, so the
    // summary and exit status cover every file.
    run_file(*kind, Json::parse(replace_lone_surrogates(read_file(file))), tally);
  }
  tally.print_summary();
  // Cases that were only skipped do not affect the exit status.
  return tally.failed() == 0 ? 0 : 1;
}
