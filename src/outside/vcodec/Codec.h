/* The video codec library "Codec.dll" (libCodec.so): one coded frame per camera frame, key frames
 * marked, decoding in packet order including after lost frames. Plain C functions with the C
 * calling convention; the client looks each up by name at every call.
 *
 * Frames are DIB pixels: 24-bit BGR, bottom row first, width × height × 3 bytes. Handles are
 * never 0 and never handed out twice while the library is loaded. No function throws; a
 * missing or unknown handle gives 0.
 */
#ifndef VCODEC_CODEC_H
#define VCODEC_CODEC_H

#include <stdint.h>

#if defined(VCODEC_BUILDING_LIBRARY)
#define VCODEC_API __attribute__((visibility("default")))
#else
#define VCODEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An encoder handle, 0 on failure. */
VCODEC_API uint32_t CreateVEncoder(void);
/* Frame size, target bit rate in bit/s and the nominal frame rate (the client passes 10).
 * 1 when the encoder is ready, else 0. */
VCODEC_API int32_t InitVEncoder(uint32_t encoder, int32_t width, int32_t height, int32_t bitRate,
                                int32_t frameRate);
/* Encodes one frame of the size given at InitVEncoder into `out`; the byte length of the coded
 * frame, or 0 when the frame has another length or the coded frame does not fit. */
VCODEC_API int32_t VEncode(uint32_t encoder, const uint8_t* frame, int32_t frameLength,
                           uint8_t* out, int32_t outSize);
VCODEC_API int32_t DestroyVEncoder(uint32_t encoder);

/* A decoder handle, 0 on failure. */
VCODEC_API uint32_t CreateVDecoder(void);
/* The frame size the decoder produces; frames of another size are refused. 1 when ready. */
VCODEC_API int32_t InitVDecoder(uint32_t decoder, int32_t width, int32_t height);
/* Decodes one coded frame into `out` (width × height × 3 bytes of the size given at
 * InitVDecoder); the decoded byte length, above 0 on success. *keyFrame is 1 for a key frame,
 * else 0 (it may be null). */
VCODEC_API int32_t VDecode(uint32_t decoder, const uint8_t* coded, int32_t length, uint8_t* out,
                           int32_t* keyFrame);
VCODEC_API int32_t DestroyVDecoder(uint32_t decoder);

#ifdef __cplusplus
}
#endif

#endif
