// URL parsing throughput on generated, typical gateway and web addresses. The
// allocs/URL counter shows what the parser allocates per URL (the result's own
// string included).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

// Counts calls to the replaced operator new across the whole process; frees are not counted.
std::atomic<std::size_t> allocation_count{0};

}  // namespace

// Counting replacements of the global allocation functions. GCC cannot tell that the
// replaced operator new is malloc and warns about the matching free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed ordering is enough because the counter is only totalled, never used to order other
  // memory accesses.
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, because malloc(0) may return null, which would
  // be taken as a failure and throw.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
// The sized form is replaced too, so that sized deletes also go to free and stay paired with the
// malloc above.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using harlune::url::parse;
using harlune::url::Url;
using harlune::url::UrlPattern;

// A mix of IPv4, IPv6, named and mixed-case hosts.
const char* const hosts[] = {"127.0.0.1", "localhost", "example.com", "api.harlune.example",
                             "203.0.113.10", "[::1]", "[2001:db8::8a2e:370:7334]", "WWW.Example.ORG",
                             "cdn.static.example.net", "192.168.1.20"};
const char* const paths[] = {"/", "/webui/", "/api/desktop/identity", "/auth/desktop/session",
                             "/a/b/../c/./d", "/static/js/app.3f2a1c.js", "/search", "/%7Euser/index.html"};
const char* const queries[] = {"", "?token=abc123&next=%2Fhome", "?q=url+parser&page=2", "?lang=en"};
const char* const fragments[] = {"", "#top", "#/settings/general"};

// Yields 10 hosts × 8 paths × 4 variants = 320 URLs; `n` counts every URL made and picks the
// scheme, port, query and fragment.
std::vector<std::string> absolute_urls() {
  std::vector<std::string> urls;
  std::size_t n = 0;
  for (const char* host : hosts) {
    for (const char* path : paths) {
      for (int variant = 0; variant < 4; ++variant, ++n) {
        std::string url = (n % 3 == 0) ? "https://" : "http://";
        url += host;
        if (n % 4 == 1) url += ":8766";
        if (n % 4 == 2) url += ":443";
        url += path;
        url += queries[n % std::size(queries)];
        url += fragments[n % std::size(fragments)];
        urls.push_back(std::move(url));
      }
    }
  }
  return urls;
}

// Yields 8 paths × 4 queries × 3 forms, plus 3 special references, for 99 in all.
std::vector<std::string> relative_references() {
  std::vector<std::string> references;
  for (const char* path : paths) {
    for (const char* query : queries) {
      references.push_back(std::string(path + 1) + query);   // relative path
      references.push_back(std::string(path) + query);       // absolute path
      // The up-one-level form ignores `query`, so each such reference appears four times.
      references.push_back(std::string("../") + (path + 1));  // up one level
    }
  }
  references.push_back("?only=query");
  references.push_back("#only-fragment");
  references.push_back("//other.example/x");
  return references;
}

void report(benchmark::State& state, std::size_t urls_per_iteration, std::size_t allocations_before) {
  // The URLs parsed over all timed iterations, the divisor of the allocation count.
  const auto parsed = static_cast<double>(state.iterations() * urls_per_iteration);
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
  state.counters["allocs/URL"] =
      static_cast<double>(allocation_count.load() - allocations_before) / parsed;
}

// Parses every text once per iteration, against `base` when given.
void parse_each(benchmark::State& state, const std::vector<std::string>& texts, const Url* base = nullptr) {
  // Read after the caller has built `texts`, so allocations made while generating the input are
  // left out of allocs/URL.
  const std::size_t allocations_before = allocation_count.load();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto url = parse(text, base);
      // Keeps the parse result observable so the compiler cannot drop the call.
      benchmark::DoNotOptimize(url);
    }
  }
  report(state, texts.size(), allocations_before);
}

void BM_ParseAbsolute(benchmark::State& state) { parse_each(state, absolute_urls()); }
BENCHMARK(BM_ParseAbsolute);

void BM_ParseRelative(benchmark::State& state) {
  const auto references = relative_references();
  // The base is parsed once, outside the timed loop; the dereference assumes this fixed text
  // parses.
  const Url base = *parse("https://app.harlune.example:8443/workspace/projects/view?tab=1#x");
  parse_each(state, references, &base);
}
BENCHMARK(BM_ParseRelative);

void BM_ParseInternationalHost(benchmark::State& state) {
  // Three hosts carry non-ASCII bytes and one is already in ASCII "xn--" form.
  const std::vector<std::string> urls = {"https://b\xC3\xBC" "cher.de/", "http://\xE4\xBD\xA0\xE5\xA5\xBD.example/",
                                         "https://fa\xC3\x9F.example/x", "http://xn--nxasmm1c.com/"};
  parse_each(state, urls);
}
BENCHMARK(BM_ParseInternationalHost);

void BM_AccessPatternMatch(benchmark::State& state) {
  std::vector<UrlPattern> patterns;
  for (const char* text : {"http://127.0.0.1:*", "http://localhost:*", "http://203.0.113.10:*",
                           "https://gateway.harlune.example", "https://*.harlune.example"}) {
    patterns.push_back(*UrlPattern::compile(text));
  }
  std::vector<Url> urls;
  // URLs and patterns are prepared before timing, so only matching is measured and no allocation
  // counter is reported here.
  for (const std::string& text : absolute_urls()) urls.push_back(*parse(text));
  for (auto _ : state) {
    for (const Url& url : urls) {
      bool admitted = false;
      // The || stops at the first admitting pattern, which is the cost of a first-match decision.
      for (const UrlPattern& pattern : patterns) admitted = admitted || pattern.matches(url);
      benchmark::DoNotOptimize(admitted);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_AccessPatternMatch);

}  // namespace

BENCHMARK_MAIN();
