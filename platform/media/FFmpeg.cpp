/*
 * Frees format contexts, allocates owned frames and packets, sets FFmpeg's log level once per
 * process, and turns its codes into text that makeError puts into an Error.
 */
#include "platform/media/FFmpeg.h"

#include <mutex>

#include "platform/base/Console.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace korvane::ffmpeg {

void Deleter::operator()(AVFormatContext* context) const {
    // Demuxers own an input that must be closed; a context never opened has no iformat.
    if (context->iformat != nullptr) {
        // This also frees the context, so falling through to the call below would free it twice.
        avformat_close_input(&context);
        return;
    }
    avformat_free_context(context);
}

void quietLogging() {
    static std::once_flag once;
    // The first call fixes the level; later changes to libraryMessagesShown() are not picked up
    // here.
    std::call_once(once, [] { av_log_set_level(libraryMessagesShown() ? AV_LOG_INFO : AV_LOG_QUIET); });
}

AVFramePtr makeFrame() {
    return AVFramePtr(av_frame_alloc());
}

AVPacketPtr makePacket() {
    return AVPacketPtr(av_packet_alloc());
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no description for the code, so its number is reported.
    if (av_strerror(code, text, sizeof text) < 0) {
        return "FFmpeg error " + std::to_string(code);
    }
    return text;
}

Error makeError(const char* domain, int code, int averror, const std::string& context) {
    return Error(domain, code,
                 {{kLocalizedDescriptionKey, context + ": " + errorText(averror)},
                  {kFFmpegErrorCodeKey, std::to_string(averror)}});
}

}  // namespace korvane::ffmpeg
