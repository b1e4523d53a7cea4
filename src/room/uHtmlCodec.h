#pragma once

#include "common/uChatFont.h"
#include "common/uHtmlText.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// The pieces of HTML that the room window appends to its chat panes. Stateless builders over
// fixed templates; texts are UTF-8. TextToHtml, ColorToHtml, PathToFileUrl and
// ReplaceElementScript (shared with the messenger) come from common/uHtmlText.h.
//
// Arguments named `html` are HTML already: the caller has escaped any outside text in them.
// Every other text argument (nicks, captions, font names, colour texts, addresses) is
// escaped here. Nothing from an argument is ever used as a format, so "%s" in a nick stays text.
// User ids are passed as decimal texts of 32-bit numbers and written as quoted attributes; a
// builder given any other id returns the empty text. UserLinkHtml also takes our own link ids
// of letters and a user id ("mryes55"). OutsideLinkHtml makes a link only of an http or https
// address; any other address gives the caption without a link.

// The folder of the system-line icons: the program folder followed by "images\". The room
// window sets it when it is created. User-interface thread only.
void SetImagesFolder(std::string folder);
[[nodiscard]] const std::string& ImagesFolder();

// The program folder as the templates use it, with a trailing separator.
[[nodiscard]] std::string ProgramFolderText();

// The text with every "%s" replaced in turn by the arguments (HTML already); a "%s" without an
// argument left stays.
[[nodiscard]] std::string FillHtml(std::string_view format,
                                   std::initializer_list<std::string_view> args);

[[nodiscard]] std::string GiftLineHtml(std::string_view html);
// kind 1: the system icon "xitong.gif"; any other kind: the broadcast icon "guangbo.gif".
[[nodiscard]] std::string SystemLineHtml(std::string_view html, int kind);
[[nodiscard]] std::string OliveLineHtml(std::string_view html);
[[nodiscard]] std::string ColorLineHtml(std::string_view html, bool olive);
[[nodiscard]] std::string FontTextHtml(std::string_view html, const TChatFont& font);
[[nodiscard]] std::string SpeakerTextHtml(std::string_view html, const TChatFont& font);
[[nodiscard]] std::string NameHtml(std::string_view html, bool bold, uint32_t color);
[[nodiscard]] std::string AnnouncementHtml(std::string_view html);

[[nodiscard]] std::string UserLinkHtml(std::string_view userId, std::string_view name,
                                       uint32_t color);
[[nodiscard]] std::string SealUserLinkHtml(std::string_view userId, std::string_view name,
                                           std::string_view colorText, int sealId);
[[nodiscard]] std::string SealUserLinkHtml2(std::string_view userId, std::string_view name,
                                            uint32_t color, int sealId);
[[nodiscard]] std::string SealUserLinkHtml3(std::string_view userId, std::string_view name,
                                            uint32_t color, int sealId, std::string_view groupIcon);
[[nodiscard]] std::string OutsideLinkHtml(std::string_view linkId, std::string_view address,
                                          std::string_view text);
// answer 1 allows, 2 refuses.
[[nodiscard]] std::string PrivateMicSureLinkHtml(std::string_view userId, std::string_view text,
                                                 uint32_t color, int answer);
[[nodiscard]] std::string PrivateMicLinkHtml(std::string_view userId, std::string_view text,
                                             uint32_t color);

// The loudspeaker page: `speakerTemplate` (the text of "Setting\SpeakerHtml.oskel") with every
// "%Msg%", "%BgLink%", "%HtmlBackColor%" and "%faguang%" replaced in that order, letter case
// ignored. The background address is escaped; the message is HTML.
[[nodiscard]] std::string SpeakerHtml(std::string_view speakerTemplate, std::string_view msgHtml,
                                      std::string_view bgAddress, bool glow);
