/*
 * Builds a URL's serialisation in one string while the parser walks the input, noting where each
 * part begins and ends. Calls follow the serialisation order: end_scheme, then the authority
 * methods, then begin_path with open and close of each segment, then begin_query and
 * begin_fragment. For a relative reference, the copy_base_* methods append spans of the base's
 * href and take its offsets unchanged, because the prefix written so far matches the base's byte
 * for byte. finish adds the "/." path marker and checks the length, and take_url must come after
 * it: it narrows the offsets into Url::Components and moves the string into the Url.
 */
#include "url/url_writer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/schemes.hpp"
#include "url/windows_drive_letter.hpp"

namespace harlune::url {
namespace {

bool is_single_dot_segment(std::string_view segment) {
  // OR-ing with 0x20 folds "E" to "e", so both "%2e" and "%2E" count as a dot.
  return segment == "." ||
         (segment.size() == 3 && segment[0] == '%' && segment[1] == '2' && (segment[2] | 0x20) == 'e');
}

bool is_double_dot_segment(std::string_view segment) {
  switch (segment.size()) {
    case 2: return segment == "..";
    // The four-byte forms are ".%2e" and "%2e."; the six-byte form is "%2e%2e".
    case 4: return (segment[0] == '.' && is_single_dot_segment(segment.substr(1))) ||
                   (segment[3] == '.' && is_single_dot_segment(segment.substr(0, 3)));
    case 6: return is_single_dot_segment(segment.substr(0, 3)) && is_single_dot_segment(segment.substr(3));
    default: return false;
  }
}

// The path ends at the query if there is one, otherwise at the fragment, otherwise at the end of
// the href.
std::size_t path_end(const Url::Components& components, std::size_t href_size) {
  if (components.query_begin) return *components.query_begin;
  return components.fragment_begin.value_or(href_size);
}

}  // namespace

void UrlWriter::end_scheme() {
  offsets_.scheme_end = href_.size();
  // special_ and file_ are set once here and then steer host parsing, drive-letter handling and
  // path shortening.
  special_ = find_special_scheme(scheme()) != nullptr;
  file_ = scheme() == "file";
  href_.push_back(':');
}

void UrlWriter::set_file_scheme() {
  href_.assign("file");
  end_scheme();
}

void UrlWriter::begin_authority() {
  href_.append("//");
  // Username and password start as empty ranges right after "//", so they read as empty when
  // write_userinfo is never called.
  offsets_.username_begin = offsets_.username_end = href_.size();
  offsets_.password_begin = offsets_.password_end = href_.size();
}

void UrlWriter::write_empty_host() {
  begin_authority();
  offsets_.host_begin = offsets_.host_end = href_.size();
  offsets_.has_host = true;
}

void UrlWriter::write_userinfo(std::string_view userinfo) {
  const std::size_t colon = userinfo.find(':');
  const std::string_view username = userinfo.substr(0, colon);
  const std::string_view password = colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
  offsets_.username_begin = href_.size();
  append_percent_encoded(href_, username, percent_encode_sets::userinfo);
  offsets_.username_end = href_.size();
  // The ":" is written only for a non-empty password and the "@" only if either part is non-empty.
  // So "user:" serialises as "user@", and ":" alone writes nothing.
  if (!password.empty()) href_.push_back(':');
  offsets_.password_begin = href_.size();
  append_percent_encoded(href_, password, percent_encode_sets::userinfo);
  offsets_.password_end = href_.size();
  if (!username.empty() || !password.empty()) href_.push_back('@');
}

ParseStatus UrlWriter::write_host(std::string_view input) {
  offsets_.host_begin = href_.size();
  // The host is parsed straight into href_. The offsets and has_host are set even when the status
  // is a failure, and the caller decides what to do with it.
  const ParseStatus status = parse_host(input, !special_, href_);
  offsets_.host_end = href_.size();
  offsets_.has_host = true;
  return status;
}

std::string_view UrlWriter::host() const {
  return std::string_view(href_).substr(offsets_.host_begin, offsets_.host_end - offsets_.host_begin);
}

void UrlWriter::clear_host() {
  // This truncates everything from the host start, so it assumes nothing has been written after
  // the host yet.
  href_.resize(offsets_.host_begin);
  offsets_.host_end = offsets_.host_begin;
}

void UrlWriter::write_port(std::uint16_t port) {
  offsets_.port = port;
  // Five digits cover every value up to 65535, so to_chars always fits.
  char digits[5];
  href_.push_back(':');
  href_.append(digits, std::to_chars(digits, digits + sizeof digits, port).ptr);
}

void UrlWriter::begin_opaque_path() {
  begin_path();
  offsets_.opaque_path = true;
}

void UrlWriter::begin_path() {
  offsets_.pathname_begin = href_.size();
  // path_segments_ counts the segments written since the path began; shorten_path and the "/."
  // marker depend on it.
  path_segments_ = 0;
}

void UrlWriter::clear_path() {
  href_.resize(offsets_.pathname_begin);
  path_segments_ = 0;
}

std::size_t UrlWriter::open_path_segment() {
  href_.push_back('/');
  // The index of the "/" is returned; close_path_segment reads the segment text from one byte
  // after it.
  return href_.size() - 1;
}

void UrlWriter::close_path_segment(std::size_t segment_begin, bool slash_follows) {
  const std::string_view segment = std::string_view(href_).substr(segment_begin + 1);
  // For ".." the segment and its slash are removed and the previous segment is popped. If it was
  // the last segment, an empty one is added so the path ends in "/": "/a/b/.." becomes "/a/".
  if (is_double_dot_segment(segment)) {
    href_.resize(segment_begin);
    shorten_path();
    if (!slash_follows) append_path_segment("");
  } else if (is_single_dot_segment(segment)) {
    href_.resize(segment_begin);
    if (!slash_follows) append_path_segment("");
  } else {
    // The first segment of a file path, such as "C|", is rewritten to "C:". segment_begin + 2 is
    // the second character after the slash.
    if (file_ && path_segments_ == 0 && is_windows_drive_letter(segment)) href_[segment_begin + 2] = ':';
    ++path_segments_;
  }
}

void UrlWriter::append_path_segment(std::string_view segment) {
  href_.push_back('/');
  href_.append(segment);
  ++path_segments_;
}

void UrlWriter::shorten_path() {
  if (path_segments_ == 0) return;
  // A file path whose only segment is a normalised drive letter is never popped, so "/C:/.." stays
  // "/C:/".
  if (file_ && path_segments_ == 1 &&
      is_normalized_windows_drive_letter(std::string_view(href_).substr(offsets_.pathname_begin + 1))) {
    return;
  }
  href_.resize(href_.rfind('/'));
  --path_segments_;
}

void UrlWriter::begin_query() {
  offsets_.query_begin = href_.size();
  href_.push_back('?');
}

void UrlWriter::begin_fragment() {
  offsets_.fragment_begin = href_.size();
  href_.push_back('#');
}

// The base and this URL share the scheme text, so the base's offsets hold here as well.
void UrlWriter::copy_base_scheme(const Url& base) {
  href_.assign(base.protocol());
  offsets_.scheme_end = base.components().scheme_end;
  special_ = base.is_special();
  file_ = base.scheme() == "file";
}

void UrlWriter::copy_base_authority(const Url& base) {
  const Url::Components& from = base.components();
  if (!from.has_host) return;
  // This copies "//", the userinfo, host and port in one append. Since the scheme text is
  // identical, the base's offsets point at the same bytes here.
  href_.append(base.href(), from.scheme_end + 1, from.pathname_begin - (from.scheme_end + 1));
  offsets_.username_begin = from.username_begin;
  offsets_.username_end = from.username_end;
  offsets_.password_begin = from.password_begin;
  offsets_.password_end = from.password_end;
  offsets_.host_begin = from.host_begin;
  offsets_.host_end = from.host_end;
  offsets_.has_host = true;
  offsets_.port = from.port;
}

void UrlWriter::copy_base_path(const Url& base) {
  begin_path();
  const std::string_view path = base.pathname();
  href_.append(path);
  // Every segment is preceded by one "/", so counting slashes gives the segment count: "/a/b"
  // gives 2.
  path_segments_ = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

void UrlWriter::copy_base_query(const Url& base) {
  const Url::Components& from = base.components();
  if (!from.query_begin) return;
  offsets_.query_begin = href_.size();
  // The copied query includes its "?" and stops at the fragment or at the end of the base's href.
  const std::size_t query_end = from.fragment_begin.value_or(base.href().size());
  href_.append(base.href(), *from.query_begin, query_end - *from.query_begin);
}

void UrlWriter::copy_base_before_fragment(const Url& base) {
  copy_base_scheme(base);
  const Url::Components& from = base.components();
  // One append copies everything from just after the scheme up to where the path ends in the base.
  href_.append(base.href(), href_.size(), path_end(from, base.href().size()) - href_.size());
  offsets_.pathname_begin = from.pathname_begin;
  offsets_.opaque_path = from.opaque_path;
  copy_base_query(base);
}

ParseStatus UrlWriter::finish() {
  // The marker goes in before the length check, so its two bytes are counted.
  insert_path_marker_if_needed();
  // Components stores offsets as uint32_t, so a longer href can't be represented.
  if (href_.size() > std::numeric_limits<std::uint32_t>::max()) return ParseStatus::too_long;
  return ParseStatus::ok;
}

// Without a host, a path that starts with an empty segment would read back as an
// authority ("//x"), so the serialisation puts "/." in front of it.
void UrlWriter::insert_path_marker_if_needed() {
  // This applies only to a hierarchical path with no host and at least two segments, where the
  // first segment is empty: "//x" becomes "/.//x".
  if (offsets_.has_host || offsets_.opaque_path || path_segments_ < 2) return;
  if (href_.compare(offsets_.pathname_begin, 2, "//") != 0) return;
  href_.insert(offsets_.pathname_begin, "/.");
  // Every offset after the insertion point moves by the two inserted bytes.
  offsets_.pathname_begin += 2;
  if (offsets_.query_begin) *offsets_.query_begin += 2;
  if (offsets_.fragment_begin) *offsets_.fragment_begin += 2;
}

Url UrlWriter::take_url() {
  // The cast doesn't lose data because finish has already limited href_ to the uint32_t range.
  auto narrow = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
  Url::Components components;
  components.scheme_end = narrow(offsets_.scheme_end);
  components.username_begin = narrow(offsets_.username_begin);
  components.username_end = narrow(offsets_.username_end);
  components.password_begin = narrow(offsets_.password_begin);
  components.password_end = narrow(offsets_.password_end);
  components.host_begin = narrow(offsets_.host_begin);
  components.host_end = narrow(offsets_.host_end);
  components.has_host = offsets_.has_host;
  components.port = offsets_.port;
  components.pathname_begin = narrow(offsets_.pathname_begin);
  if (offsets_.query_begin) components.query_begin = narrow(*offsets_.query_begin);
  if (offsets_.fragment_begin) components.fragment_begin = narrow(*offsets_.fragment_begin);
  components.opaque_path = offsets_.opaque_path;
  // href_ is moved out, so the writer should not be used afterwards.
  return Url(std::move(href_), components);
}

}  // namespace harlune::url
