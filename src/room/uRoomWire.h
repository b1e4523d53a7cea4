#pragma once

#include "common/uByteStream.h"
#include "room/uRoomProtocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the room protocol units; not part of their interface.
namespace room_wire {

enum class TDir { In, Out };

// True when the message carries `id` and its length fits that id's rule in direction `dir`.
bool Fits(uint32_t id, TDir dir, std::span<const uint8_t> in);

// A writer that starts with the command id.
inline TByteWriter Start(uint32_t id) {
    TByteWriter w;
    w.U32(id);
    return w;
}

void WriteHead(TByteWriter& w, const TRoomHead& head);
TRoomHead ReadHead(TByteReader& r);

// uint32 length, then the text's GBK bytes.
void WriteText(TByteWriter& w, std::string_view utf8);
// The GBK bytes of the length read before, as UTF-8; the caller has checked they are there.
std::string ReadText(TByteReader& r, uint32_t length);

inline void WriteI64(TByteWriter& w, int64_t v) {
    w.U64(static_cast<uint64_t>(v));
}
inline int64_t ReadI64(TByteReader& r) {
    return static_cast<int64_t>(r.U64());
}

// The parsed value when the reader stayed inside the message.
template <class T> std::optional<T> Done(const TByteReader& r, T&& m) {
    if (!r.Ok()) {
        return std::nullopt;
    }
    return std::optional<T>(std::forward<T>(m));
}

} // namespace room_wire
