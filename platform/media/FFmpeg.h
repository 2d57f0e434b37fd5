// The one place where FFmpeg handles get their owners: every libavformat, libavcodec, libavutil,
// libswscale and libswresample object that platform/media holds lives in one of these unique_ptr types,
// released by one generic deleter that knows each type's free function. Also turns FFmpeg's error codes into
// our Error, keeping FFmpeg's own text. platform/media (internal: never included above platform/).
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/base/Error.h"

namespace korvane::ffmpeg {

// User-info key under which an Error that FFmpeg caused keeps FFmpeg's own code (a negative
// AVERROR, as decimal text). The error's domain and code are ours, so that callers test one kind
// of code whatever the cause; FFmpeg's text ends the description.
inline constexpr const char* kFFmpegErrorCodeKey = "FFmpegErrorCode";

// One deleter for every FFmpeg handle: overloads pick the right free function, and the ones that
// take a pointer-to-pointer get it so FFmpeg can clear it.
struct Deleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVFormatContext* context) const;
    void operator()(SwsContext* context) const { sws_freeContext(context); }
    void operator()(SwrContext* context) const { swr_free(&context); }
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

using AVFramePtr = std::unique_ptr<AVFrame, Deleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, Deleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, Deleter>;
// An input context (opened with avformat_open_input) closes its input; any other is just freed.
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, Deleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, Deleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, Deleter>;
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, Deleter>;
using AVDictionaryPtr = std::unique_ptr<AVDictionary, Deleter>;

// Allocations that only fail when memory runs out; null then.
AVFramePtr makeFrame();
AVPacketPtr makePacket();

// Silences FFmpeg's own console logging (its reasons reach callers inside our Errors instead).
// Called by every entry point that opens files; cheap after the first call; thread-safe.
void quietLogging();

// FFmpeg's text for an AVERROR code ("Invalid data found when processing input").
std::string errorText(int code);
// An Error of `domain` and `code` described as "<context>: <FFmpeg's text for averror>", with
// `averror` under kFFmpegErrorCodeKey.
Error makeError(const char* domain, int code, int averror, const std::string& context);

}  // namespace korvane::ffmpeg
