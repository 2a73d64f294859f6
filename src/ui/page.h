#pragma once
// The status window's built-in page and the program's artwork, embedded in the binary at build
// time (src/ui/assets.cmake): the page template, the 256 x 256 PNG logo and the tray icon file.

#include <string>
#include <string_view>

namespace qc {

// The page as written in src/ui/page/status.html, with its "{{LOGO}}" placeholder.
std::string_view pageTemplate();
// The logo: a 256 x 256 PNG image.
std::string_view logoPNG();
// The tray icon: an .ico file holding one 256 x 256, 32-bit image.
std::string_view trayIconICO();

// What the tray icon shows with a mark at its lower right: nothing (normal), a screenshot being
// processed (working), watching stopped or uploads held back by the server (paused), uploads
// failing (failing).
enum class TrayIconState { normal, working, paused, failing };
// The tray icon for that state, an .ico file like trayIconICO().
std::string_view trayIconICO(TrayIconState state);

// Standard Base64 (RFC 4648 alphabet "A–Z a–z 0–9 + /") with "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);
// "data:image/png;base64," followed by the logo's Base64 encoding.
std::string logoDataURL();
// The page to show: the template with its first "{{LOGO}}" replaced by logoDataURL().
std::string pageHTML();
// `page` with its first "{{LOGO}}" replaced by `logoURL`; unchanged when it has none.
std::string fillLogo(std::string_view page, std::string_view logoURL);

}  // namespace qc
