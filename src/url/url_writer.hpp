#pragma once
// A URL record while the parser builds it, kept as its serialisation: scheme,
// authority, path, query and fragment are appended in that order and their offsets
// noted, so the finished text becomes the Url without another copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/parse_status.hpp"
#include "url/url.hpp"

namespace harlune::url {

class UrlWriter {
 public:
  explicit UrlWriter(std::size_t capacity) { href_.reserve(capacity); }

  // The serialisation so far; the parser appends scheme letters and encoded code points.
  std::string& text() { return href_; }
  std::string_view scheme() const { return std::string_view(href_).substr(0, offsets_.scheme_end); }
  bool special() const { return special_; }
  bool file() const { return file_; }

  // The text written so far is the scheme: ends it with ":".
  void end_scheme();
  void set_file_scheme();

  void begin_authority();
  void write_empty_host();
  void write_userinfo(std::string_view userinfo);
  ParseStatus write_host(std::string_view input);
  std::string_view host() const;
  void clear_host();
  void write_port(std::uint16_t port);

  void begin_opaque_path();
  void begin_path();
  std::size_t path_segments() const { return path_segments_; }
  void clear_path();
  // A segment is written after "/" from open_path_segment() on; closing it applies the
  // "." and ".." rules and the drive-letter rule to what was written.
  std::size_t open_path_segment();
  void close_path_segment(std::size_t segment_begin, bool slash_follows);
  void append_path_segment(std::string_view segment);
  void shorten_path();

  void begin_query();
  void begin_fragment();

  // The base's parts, in the order a relative reference takes them over.
  void copy_base_scheme(const Url& base);
  void copy_base_authority(const Url& base);
  void copy_base_path(const Url& base);
  void copy_base_query(const Url& base);
  // Everything up to the fragment, for a fragment against a base with an opaque path.
  void copy_base_before_fragment(const Url& base);

  ParseStatus finish();
  Url take_url();

 private:
  void insert_path_marker_if_needed();

  // Offsets into href_, as Url::Components holds them once the URL is done.
  struct Offsets {
    std::size_t scheme_end = 0;
    std::size_t username_begin = 0, username_end = 0;
    std::size_t password_begin = 0, password_end = 0;
    std::size_t host_begin = 0, host_end = 0;
    bool has_host = false;
    std::optional<std::uint16_t> port;
    std::size_t pathname_begin = 0;
    std::optional<std::size_t> query_begin;
    std::optional<std::size_t> fragment_begin;
    bool opaque_path = false;
  };

  std::string href_;
  Offsets offsets_;
  bool special_ = false;
  bool file_ = false;
  std::size_t path_segments_ = 0;
};

}  // namespace harlune::url
