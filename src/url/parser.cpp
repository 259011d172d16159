// The basic URL parser. It writes the serialisation straight into one string as it
// goes (scheme, authority, path, query and fragment arrive in that order), so a URL
// costs one allocation on the common path instead of a record of strings to join.

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "url/ascii.hpp"
#include "url/parse_status.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"
#include "url/url_writer.hpp"
#include "url/windows_drive_letter.hpp"

namespace harlune::url {
namespace {

// Byte values from at() are 0–255, so -1 can never equal a real input byte.
constexpr int eof = -1;

// Takes the text between the leading "/" and the next one: "/C:/x" gives "C:". With no second "/"
// find returns npos, and npos − 1 makes substr run to the end, so "/C:" also gives "C:". An empty
// path gives an empty view.
std::string_view first_path_segment(const Url& url) {
  const std::string_view path = url.pathname();
  if (path.empty()) return path;
  return path.substr(1, path.find('/', 1) - 1);
}

// Leading and trailing C0 controls and spaces go; tabs and newlines inside go too.
std::string_view strip_input(std::string_view input, std::string& storage) {
  while (!input.empty() && code_points::c0_control_or_space.contains(input.front())) input.remove_prefix(1);
  while (!input.empty() && code_points::c0_control_or_space.contains(input.back())) input.remove_suffix(1);
  // When no tab or newline is left inside, the returned view points into the caller's input and
  // nothing is copied. Otherwise it points into `storage`, which must outlive it.
  if (code_points::ascii_tab_or_newline.find_first_in(input) == input.size()) return input;
  storage.reserve(input.size());
  for (char c : input) {
    if (!code_points::ascii_tab_or_newline.contains(c)) storage.push_back(c);
  }
  return storage;
}

// Runs the URL Standard's state machine over the stripped input and writes the result through one
// UrlWriter. `base`, when given, must stay alive until run() returns. stripped_ is declared before
// input_, so it is constructed before strip_input writes into it.
class BasicUrlParser {
 public:
  // The writer gets a size that covers the stripped input plus the base's href, because relative
  // parsing copies parts of the base.
  BasicUrlParser(std::string_view input, const Url* base)
      : input_(strip_input(input, stripped_)),
        base_(base),
        out_(input_.size() + (base ? base->href().size() : 0) + 2) {}

  ParseStatus run();
  // Meaningful only after run() has returned ok, which is how parse() uses it.
  Url take_url() { return out_.take_url(); }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // Bytes are widened through unsigned char, so UTF-8 bytes above 0x7F stay positive and are never
  // mistaken for eof.
  int at(std::size_t index) const { return index < input_.size() ? static_cast<unsigned char>(input_[index]) : eof; }
  int c() const { return at(pointer_); }
  // pointer_ reaches input_.size() + 1 once EOF has been consumed, so it is clamped before substr.
  std::string_view remaining() const { return input_.substr(std::min(pointer_, input_.size())); }
  bool is_slash(int code_point) const { return code_point == '/' || (out_.special() && code_point == '\\'); }
  // Where the authority or the path ends: EOF, "/", "?", "#", and "\" in special URLs.
  std::size_t find_component_end(std::size_t from) const {
    return (out_.special() ? code_points::special_component_end : code_points::component_end)
        .find_first_in(input_, from);
  }
  bool base_is_file() const { return base_ && base_->scheme() == "file"; }
  // After a component: "?" starts the query, "#" the fragment; either is consumed.
  void begin_query_or_fragment();

  ParseStatus scheme_start_state();
  ParseStatus scheme_state();
  ParseStatus no_scheme_state();
  ParseStatus special_relative_or_authority_state();
  ParseStatus path_or_authority_state();
  ParseStatus relative_state();
  ParseStatus relative_slash_state();
  ParseStatus special_authority_slashes_state();
  ParseStatus special_authority_ignore_slashes_state();
  ParseStatus authority_state();
  ParseStatus host_state();
  ParseStatus port_state();
  ParseStatus file_state();
  ParseStatus file_slash_state();
  ParseStatus file_host_state();
  ParseStatus path_start_state();
  ParseStatus path_state();
  ParseStatus opaque_path_state();
  ParseStatus query_state();
  ParseStatus fragment_state();

  std::string stripped_;
  std::string_view input_;
  const Url* base_;
  UrlWriter out_;
  std::size_t pointer_ = 0;
  State state_ = State::scheme_start;
};

// A state either moves pointer_ or switches state_; a state that did neither would repeat forever.
// The first non-ok status stops the parse at once, and the writer's finish() gives the final
// status.
ParseStatus BasicUrlParser::run() {
  // Each state handles the code point at pointer_ (EOF past the end) and moves pointer_
  // on; the parse ends once the EOF code point has been consumed.
  while (pointer_ <= input_.size()) {
    ParseStatus status = ParseStatus::ok;
    switch (state_) {
      case State::scheme_start: status = scheme_start_state(); break;
      case State::scheme: status = scheme_state(); break;
      case State::no_scheme: status = no_scheme_state(); break;
      case State::special_relative_or_authority: status = special_relative_or_authority_state(); break;
      case State::path_or_authority: status = path_or_authority_state(); break;
      case State::relative: status = relative_state(); break;
      case State::relative_slash: status = relative_slash_state(); break;
      case State::special_authority_slashes: status = special_authority_slashes_state(); break;
      case State::special_authority_ignore_slashes: status = special_authority_ignore_slashes_state(); break;
      case State::authority: status = authority_state(); break;
      case State::host: status = host_state(); break;
      case State::port: status = port_state(); break;
      case State::file: status = file_state(); break;
      case State::file_slash: status = file_slash_state(); break;
      case State::file_host: status = file_host_state(); break;
      case State::path_start: status = path_start_state(); break;
      case State::path: status = path_state(); break;
      case State::opaque_path: status = opaque_path_state(); break;
      case State::query: status = query_state(); break;
      case State::fragment: status = fragment_state(); break;
    }
    if (status != ParseStatus::ok) return status;
  }
  return out_.finish();
}

// For any other code point, such as "/" or EOF, state_ is left alone. Each caller then does
// ++pointer_, which consumes the "?", the "#" or that separator.
void BasicUrlParser::begin_query_or_fragment() {
  if (c() == '?') {
    out_.begin_query();
    state_ = State::query;
  } else if (c() == '#') {
    out_.begin_fragment();
    state_ = State::fragment;
  }
}

// "HTTP:" starts the scheme with a lowercase "h". A non-letter, as in "/a", goes to no_scheme
// without consuming anything.
ParseStatus BasicUrlParser::scheme_start_state() {
  if (c() != eof && code_points::ascii_alpha.contains(static_cast<unsigned char>(c()))) {
    out_.text().push_back(ascii_lowercase(static_cast<char>(c())));
    state_ = State::scheme;
    ++pointer_;
  } else {
    state_ = State::no_scheme;
  }
  return ParseStatus::ok;
}

// "Http:" becomes "http". Input like "a b" stops at the space rather than a colon, so the text
// written so far is cleared and the whole input is parsed again as a relative reference. After the
// colon, file schemes go to the file state. A special scheme that matches the base's may be
// relative. Other special schemes expect slashes. "x:/" may still have an authority, and anything
// else, such as "mailto:a", has an opaque path.
ParseStatus BasicUrlParser::scheme_state() {
  while (c() != eof && code_points::scheme.contains(static_cast<unsigned char>(c()))) {
    out_.text().push_back(ascii_lowercase(static_cast<char>(c())));
    ++pointer_;
  }
  if (c() != ':') {
    // Not a scheme after all: start over, reading the input as a relative reference.
    out_.text().clear();
    state_ = State::no_scheme;
    pointer_ = 0;
    return ParseStatus::ok;
  }
  out_.end_scheme();
  ++pointer_;
  if (out_.file()) {
    state_ = State::file;
  } else if (out_.special() && base_ && base_->scheme() == out_.scheme()) {
    state_ = State::special_relative_or_authority;
  } else if (out_.special()) {
    state_ = State::special_authority_slashes;
  } else if (c() == '/') {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    out_.begin_opaque_path();
    state_ = State::opaque_path;
  }
  return ParseStatus::ok;
}

// A base with an opaque path accepts only a fragment-only input such as "#f". The base is copied
// up to its fragment, and the "#" is consumed here.
ParseStatus BasicUrlParser::no_scheme_state() {
  if (!base_) return ParseStatus::relative_url_without_base;
  if (base_->has_opaque_path()) {
    if (c() != '#') return ParseStatus::relative_url_with_opaque_base;
    out_.copy_base_before_fragment(*base_);
    out_.begin_fragment();
    state_ = State::fragment;
    ++pointer_;
  } else {
    state_ = base_is_file() ? State::file : State::relative;
  }
  return ParseStatus::ok;
}

ParseStatus BasicUrlParser::special_relative_or_authority_state() {
  if (c() == '/' && at(pointer_ + 1) == '/') {
    state_ = State::special_authority_ignore_slashes;
    pointer_ += 2;
  } else {
    state_ = State::relative;
  }
  return ParseStatus::ok;
}

// The first "/" was already consumed in scheme_state. A second one means an authority; otherwise
// the path is parsed from here.
ParseStatus BasicUrlParser::path_or_authority_state() {
  if (c() == '/') {
    state_ = State::authority;
    ++pointer_;
  } else {
    out_.begin_path();
    state_ = State::path;
  }
  return ParseStatus::ok;
}

// The scheme is always inherited. Without a leading slash the base's authority and path are
// inherited too. "?q" replaces only the query, and "#f" keeps the base query as well. Other text
// goes through shorten_path before the path state appends its segments, and empty input copies the
// whole base apart from its fragment. The final ++pointer_ consumes the "?", the "#" or EOF.
ParseStatus BasicUrlParser::relative_state() {
  out_.copy_base_scheme(*base_);
  if (is_slash(c())) {
    state_ = State::relative_slash;
    ++pointer_;
    return ParseStatus::ok;
  }
  out_.copy_base_authority(*base_);
  out_.copy_base_path(*base_);
  if (c() == '?') {
    begin_query_or_fragment();
  } else if (c() == '#') {
    out_.copy_base_query(*base_);
    begin_query_or_fragment();
  } else if (c() != eof) {
    out_.shorten_path();
    state_ = State::path;
    return ParseStatus::ok;
  } else {
    out_.copy_base_query(*base_);
  }
  ++pointer_;
  return ParseStatus::ok;
}

// "//h" starts a new authority (special URLs then skip any further slashes). A single "/x" keeps
// the base authority with a new absolute path.
ParseStatus BasicUrlParser::relative_slash_state() {
  if (is_slash(c())) {
    state_ = out_.special() ? State::special_authority_ignore_slashes : State::authority;
    ++pointer_;
  } else {
    out_.copy_base_authority(*base_);
    out_.begin_path();
    state_ = State::path;
  }
  return ParseStatus::ok;
}

// Missing slashes are tolerated: "http:example.com" still reaches the authority, because
// ignore_slashes runs next either way.
ParseStatus BasicUrlParser::special_authority_slashes_state() {
  state_ = State::special_authority_ignore_slashes;
  if (c() == '/' && at(pointer_ + 1) == '/') pointer_ += 2;
  return ParseStatus::ok;
}

ParseStatus BasicUrlParser::special_authority_ignore_slashes_state() {
  if (c() == '/' || c() == '\\') {
    ++pointer_;
  } else {
    state_ = State::authority;
  }
  return ParseStatus::ok;
}

// The user info is everything before the last "@" of the authority.
ParseStatus BasicUrlParser::authority_state() {
  out_.begin_authority();
  const std::size_t end = find_component_end(pointer_);
  const std::size_t at_sign = input_.substr(pointer_, end - pointer_).rfind('@');
  if (at_sign != std::string_view::npos) {
    out_.write_userinfo(input_.substr(pointer_, at_sign));
    pointer_ += at_sign + 1;
    if (pointer_ == end) return ParseStatus::empty_host;
  }
  state_ = State::host;
  return ParseStatus::ok;
}

ParseStatus BasicUrlParser::host_state() {
  const std::size_t begin = pointer_;
  bool inside_brackets = false;
  while (c() != eof && !is_slash(c()) && c() != '?' && c() != '#') {
    if (c() == ':' && !inside_brackets) break;
    if (c() == '[') inside_brackets = true;
    if (c() == ']') inside_brackets = false;
    ++pointer_;
  }
  const std::string_view buffer = input_.substr(begin, pointer_ - begin);
  if (c() == ':') {
    if (buffer.empty()) return ParseStatus::empty_host;
    state_ = State::port;
    ++pointer_;
  } else {
    if (out_.special() && buffer.empty()) return ParseStatus::empty_host;
    state_ = State::path_start;
  }
  return out_.write_host(buffer);
}

ParseStatus BasicUrlParser::port_state() {
  const std::size_t begin = pointer_;
  while (c() != eof && code_points::ascii_digit.contains(static_cast<unsigned char>(c()))) ++pointer_;
  if (c() != eof && !is_slash(c()) && c() != '?' && c() != '#') return ParseStatus::invalid_port;
  std::string_view digits = input_.substr(begin, pointer_ - begin);
  if (!digits.empty()) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size()) return ParseStatus::invalid_port;
    if (port != default_port(out_.scheme())) out_.write_port(port);
  }
  state_ = State::path_start;
  return ParseStatus::ok;
}

// Reached from a "file:" scheme or from a scheme-less input with a file base. A slash goes to
// file_slash. Without a file base the URL gets an empty host and a path. With one, the base is
// inherited as in relative_state, except that input starting with a drive letter, such as "C:/x",
// clears the base path instead of shortening it.
ParseStatus BasicUrlParser::file_state() {
  out_.set_file_scheme();
  if (c() == '/' || c() == '\\') {
    state_ = State::file_slash;
    ++pointer_;
    return ParseStatus::ok;
  }
  if (!base_is_file()) {
    out_.write_empty_host();
    out_.begin_path();
    state_ = State::path;
    return ParseStatus::ok;
  }
  out_.copy_base_authority(*base_);
  out_.copy_base_path(*base_);
  if (c() == '?') {
    begin_query_or_fragment();
  } else if (c() == '#') {
    out_.copy_base_query(*base_);
    begin_query_or_fragment();
  } else if (c() != eof) {
    if (starts_with_windows_drive_letter(remaining())) {
      out_.clear_path();
    } else {
      out_.shorten_path();
    }
    state_ = State::path;
    return ParseStatus::ok;
  } else {
    out_.copy_base_query(*base_);
  }
  ++pointer_;
  return ParseStatus::ok;
}

ParseStatus BasicUrlParser::file_slash_state() {
  if (c() == '/' || c() == '\\') {
    state_ = State::file_host;
    ++pointer_;
    return ParseStatus::ok;
  }
  if (base_is_file()) {
    out_.copy_base_authority(*base_);
    out_.begin_path();
    const std::string_view base_drive = first_path_segment(*base_);
    if (!starts_with_windows_drive_letter(remaining()) && is_normalized_windows_drive_letter(base_drive)) {
      out_.append_path_segment(base_drive);
    }
  } else {
    out_.write_empty_host();
    out_.begin_path();
  }
  state_ = State::path;
  return ParseStatus::ok;
}

ParseStatus BasicUrlParser::file_host_state() {
  const std::size_t begin = pointer_;
  while (c() != eof && c() != '/' && c() != '\\' && c() != '?' && c() != '#') ++pointer_;
  const std::string_view buffer = input_.substr(begin, pointer_ - begin);
  if (is_windows_drive_letter(buffer)) {
    // "file://C:/": the drive letter is the first path segment, not a host.
    out_.write_empty_host();
    out_.begin_path();
    pointer_ = begin;
    state_ = State::path;
    return ParseStatus::ok;
  }
  state_ = State::path_start;
  if (buffer.empty()) {
    out_.write_empty_host();
    return ParseStatus::ok;
  }
  out_.begin_authority();
  const ParseStatus status = out_.write_host(buffer);
  if (status == ParseStatus::ok && out_.host() == "localhost") out_.clear_host();
  return status;
}

ParseStatus BasicUrlParser::path_start_state() {
  out_.begin_path();
  if (out_.special()) {
    state_ = State::path;
    if (c() == '/' || c() == '\\') ++pointer_;
  } else if (c() == '?' || c() == '#') {
    begin_query_or_fragment();
    ++pointer_;
  } else if (c() != eof) {
    state_ = State::path;
    if (c() == '/') ++pointer_;
  } else {
    ++pointer_;
  }
  return ParseStatus::ok;
}

// One path segment per run, written straight into the serialisation; the writer drops
// it again when it turns out to be "." or "..".
ParseStatus BasicUrlParser::path_state() {
  const std::size_t segment_begin = out_.open_path_segment();
  const std::size_t end = find_component_end(pointer_);
  append_percent_encoded(out_.text(), input_.substr(pointer_, end - pointer_), percent_encode_sets::path);
  pointer_ = end;
  out_.close_path_segment(segment_begin, is_slash(c()));
  begin_query_or_fragment();
  ++pointer_;
  return ParseStatus::ok;
}

// Only C0 controls and bytes above 0x7E are encoded, so "mailto:a b" keeps its space, but "a ?x"
// becomes "a%20?x".
ParseStatus BasicUrlParser::opaque_path_state() {
  const std::size_t end = code_points::query_or_fragment_start.find_first_in(input_, pointer_);
  const std::string_view text = input_.substr(pointer_, end - pointer_);
  append_percent_encoded(out_.text(), text, percent_encode_sets::c0_control);
  // A space right before the query or fragment is escaped so that it survives the trip
  // through the serialisation.
  if (end < input_.size() && !text.empty() && text.back() == ' ') {
    out_.text().pop_back();
    out_.text().append("%20");
  }
  pointer_ = end;
  begin_query_or_fragment();
  ++pointer_;
  return ParseStatus::ok;
}

ParseStatus BasicUrlParser::query_state() {
  // find returns npos when there is no "#", so min clamps the end to the input size.
  const std::size_t end = std::min(input_.find('#', pointer_), input_.size());
  append_percent_encoded(out_.text(), input_.substr(pointer_, end - pointer_),
                         out_.special() ? percent_encode_sets::special_query : percent_encode_sets::query);
  pointer_ = end;
  begin_query_or_fragment();
  ++pointer_;
  return ParseStatus::ok;
}

// Everything left is fragment text, later "#" included. Setting pointer_ one past EOF ends run's
// loop.
ParseStatus BasicUrlParser::fragment_state() {
  append_percent_encoded(out_.text(), remaining(), percent_encode_sets::fragment);
  pointer_ = input_.size() + 1;
  return ParseStatus::ok;
}

}  // namespace

// On failure the status becomes its error_text, so callers get text such as "invalid port number".
Result<Url> parse(std::string_view input, const Url* base) {
  BasicUrlParser parser(input, base);
  const ParseStatus status = parser.run();
  if (status != ParseStatus::ok) return fail(std::string(error_text(status)));
  return parser.take_url();
}

// The base text is parsed with no base of its own, and that URL lives in this frame while the
// input is parsed against it.
Result<Url> parse(std::string_view input, std::string_view base_text) {
  auto base = parse(base_text);
  if (!base) return fail("invalid base URL: " + base.error());
  return parse(input, &*base);
}

}  // namespace harlune::url
