#pragma once

#include "common/uChatFont.h"
#include "common/uHtmlText.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The pieces of HTML the one-to-one chat window writes into its log: headers, message bodies,
// information lines, and the links and scripts of file transfers and call invitations.
// Stateless builders over fixed templates; texts are UTF-8. TextToHtml, ColorToHtml,
// PathToFileUrl and ReplaceElementScript come from common/uHtmlText.h.
//
// Arguments named `html` are HTML already: the caller has escaped any outside text in them.
// Every other text argument (nicks, file names, font names, captions, paths) is escaped here,
// and nothing from an argument is ever used as a format. Link ids are our own ("acceptfile_12"):
// a builder given an id that is not a script identifier gives the empty text. Ids and task ids
// are written as unsigned decimal numbers.

// The folder of the information picture "InfoImg.gif" and the picture placeholder
// "LoadingImg.gif", with a trailing separator: the IM images folder. Every chat window sets it
// when it is made. User-interface thread only.
void SetIMPicturesFolder(std::string folder);
[[nodiscard]] const std::string& IMPicturesFolder();

// <img border="0" src="FOLDER InfoImg.gif"><font name="宋体" color="#7982C1"
// style="font-size:10pt">&nbsp HTML</br></br></font>
[[nodiscard]] std::string InfoLineHtml(std::string_view html);
// The text in <b>, then <i>, then <u> by the style bits, in a table cell with the font's face,
// size and colour.
[[nodiscard]] std::string MessageHtml(std::string_view html, const TChatFont& font);
// The nick and time line above a message: green for own lines, blue for the peer's.
[[nodiscard]] std::string HeaderHtml(std::string_view text, bool own);
// <a id=ID href="http://ID/">CAPTION</a>
[[nodiscard]] std::string LinkHtml(std::string_view id, std::string_view caption);
// The script that points the placeholder Image_ID at the picture file.
[[nodiscard]] std::string SetImageScript(uint32_t id, std::string_view path);
// "Waiting for the peer to take the file" with the cancel link cancelsend_ID.
[[nodiscard]] std::string FileSendingHtml(std::string_view fileName, uint32_t taskId);
// "NICK wants to send you the file" with the links acceptfile_ID and refusefile_ID.
[[nodiscard]] std::string FileOfferHtml(std::string_view nick, std::string_view fileName,
                                        uint32_t taskId);
// Kind 0 video, 1 voice; any other kind gives the empty text. The received invitation reads the
// kind without its bit 7.
[[nodiscard]] std::string InviteSentHtml(int kind, std::string_view nick);
[[nodiscard]] std::string InviteReceivedHtml(int kind, std::string_view nick);

// The codes "[...]" of an escaped message text turned into HTML: the text is scanned from its
// start for "[" and the next "]" after it; when `codeToHtml` gives HTML for the code between
// them, every "[code]" of the text from there on becomes that HTML and the scan goes on after
// the first one; a code that gives nothing stays as it is and the scan goes on after its "[".
[[nodiscard]] std::string
ConvertMessageCodes(std::string_view text,
                    const std::function<std::string(std::string_view code)>& codeToHtml);

// The names of the files right inside `folder` that the pictures of the HTML show by their plain
// path (src="PATH", escaped as our builders escape it), each once, in order. Addresses of any
// other form or folder are left out.
[[nodiscard]] std::vector<std::string> PictureFilesIn(std::string_view html,
                                                      const std::filesystem::path& folder);
