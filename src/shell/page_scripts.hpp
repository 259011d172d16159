#pragma once
// The scripts the shell puts into the pages of window `main`. Each is one
// self-invoking function; run twice in one document, none of them doubles up.

#include <string>

namespace harlune {

// "Connecting…" over a remote page until the Web UI renders into #root; after
// 15 s it offers "Retry" instead of waiting on.
std::string boot_overlay_script();

// window.harluneHost: the host commands the Web UI uses, then "harlune-host-ready".
std::string host_bridge_script();

// Empties the document title and pins the page to the window's height.
std::string chrome_polish_script();

}  // namespace harlune
