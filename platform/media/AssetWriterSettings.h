// What a track of a movie being written is asked to be: the file type, the output settings of the
// inputs that encode (video as H.264 or HEVC, sound as AAC), and which coded samples a track can
// carry unchanged. The QuickTime tracks these turn into are AssetWriterTrack.h's.
// platform/media (no FFmpeg).
#pragma once

#include "platform/media/MediaTypes.h"

namespace korvane {

enum class FileType { QuickTimeMovie, MPEG4 };
enum class VideoCodecType { H264, HEVC };

// Output settings of a video input that encodes: codec, and the movie's picture size in pixels
// (floating point as the settings carry it; rounded to whole pixels).
struct VideoOutputSettings {
    VideoCodecType codec = VideoCodecType::H264;
    double width = 0;
    double height = 0;
    // A working copy that is decoded and encoded again later (export sessions): kept closer to its
    // source than a delivery movie and quicker to encode and decode, at several times the size,
    // which a working file can afford.
    bool intermediate = false;
    // How many pictures a second will come (0: not known, taken as 30). The encoder's rate control
    // weighs each picture by how long it shows, so a movie of 60 a second described as 30 gets
    // more bits per picture than its quality asks for. The pictures' own times stay as appended.
    double expectedSourceFrameRate = 0;
};

enum class AudioFormatType { AAC };

// Output settings of an audio input that encodes: the track's format, rate, channels and bit rate.
// The input takes linear PCM sample buffers of any rate and channel count (the same for all of
// them) and converts them.
struct AudioOutputSettings {
    AudioFormatType format = AudioFormatType::AAC;
    int sampleRate = 48000;
    int channelCount = 2;
    int bitRate = 160000;  // bits per second
};

// True when samples of `format` can go into a QuickTime movie unchanged through a passthrough
// input: the source described them with a sample entry of a codec QuickTime plays, or they are
// H.264/HEVC with their configuration, or timed metadata with its key table. Anything else (Opus,
// Vorbis, sound from Matroska) must be decoded and encoded again.
bool quickTimeCarriesUnchanged(const FormatDescription& format);

}  // namespace korvane
