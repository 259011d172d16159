#pragma once
// The host parser and serialisers of the URL Standard.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/parse_status.hpp"

namespace harlune::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses `input` as a host and appends its serialisation to `out`. `is_opaque` is true
// for URLs of non-special schemes. On failure `out` may hold a partial host.
ParseStatus parse_host(std::string_view input, bool is_opaque, std::string& out);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
bool ends_in_a_number(std::string_view domain);

void serialize_ipv4(std::uint32_t address, std::string& out);
void serialize_ipv6(const Ipv6Address& address, std::string& out);

}  // namespace harlune::url
