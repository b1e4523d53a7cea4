#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// HTML text helpers shared by the room's and the messenger's chat panes. Texts are UTF-8.

// The one escaping rule for outside text entering HTML: & < > " ' become entities. Every
// template argument that comes from a packet, a file or the user goes through it.
[[nodiscard]] std::string HtmlEscape(std::string_view text);

// A text made safe inside a JavaScript string literal (single or double quotes) that sits in an
// HTML script element: backslash, quotes, line ends, other control characters, "<" and the two
// line separators are written as escapes, so the text can neither end the literal nor the
// script element. Plain text without these characters comes back unchanged.
[[nodiscard]] std::string ScriptStringEscape(std::string_view text);

// Every CR LF pair becomes "<br>"; lone CR or LF stay.
[[nodiscard]] std::string TextToHtml(std::string_view text);

// A platform colour value (0x00BBGGRR, low byte red) as "#RRGGBB" in upper case.
[[nodiscard]] std::string ColorToHtml(uint32_t color);

// "file:///" followed by the path with every backslash turned into a slash; an absolute POSIX
// path brings its own leading slash. Characters that would end the address or an attribute
// (% # ? " ' < > and control characters) are percent-encoded.
[[nodiscard]] std::string PathToFileUrl(std::string_view path);

// The script that, written into a pane, replaces the element with the given id by the text:
// <script language=javascript>if(document.all.ID != undefined){ID.outerHTML='TEXT';}</script>
// The id must be a script identifier (our own link ids such as "mryes12" or "cancelsend_7");
// any other id gives an empty text. The text is escaped with ScriptStringEscape.
[[nodiscard]] std::string ReplaceElementScript(std::string_view id, std::string_view text);

// True for a script identifier: a letter, "_" or "$", then letters, digits, "_" or "$".
[[nodiscard]] bool IsScriptIdentifier(std::string_view id);
