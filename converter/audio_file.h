// Reading a recording through libsndfile: WAV, FLAC, AIFF, OGG and the other
// formats it knows, mono or stereo.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "converter/conversion.h"

namespace converter {

class AudioFile {
public:
    /// Opens and checks the file; on failure ok() is false and error() says why.
    /// "-" is standard input, which may be a pipe.
    explicit AudioFile(const std::string& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    bool ok() const { return handle != nullptr; }
    const std::string& error() const { return why; }
    int sampleRate() const { return rate; }
    int channels() const { return channelCount; }
    /// The frames the file holds; 0 when a pipe does not say.
    std::int64_t frames() const { return frameCount; }
    /// The frames the file's header promises; more than frames() when the
    /// file was cut short after its header was written.
    std::int64_t promisedFrames() const { return std::max(frameCount, headerFrames); }

    /// Frames from the current place on, a mono file on both channels. A read
    /// error sets error() and ends the file.
    FrameSource source();
    /// The whole file at once.
    Recording readAll();

private:
    struct SndfileCloser {
        void operator()(void* file) const;
    };
    std::int64_t read(float* left, float* right, std::int64_t frames);

    struct Pipe;
    std::unique_ptr<Pipe> pipe;  // standard input read through libsndfile's virtual I/O
    std::unique_ptr<void, SndfileCloser> handle;
    std::string why;
    int rate = 0;
    int channelCount = 0;
    std::int64_t frameCount = 0;
    std::int64_t headerFrames = 0;
    std::unique_ptr<float[]> interleaved;
    std::int64_t interleavedFrames = 0;
};

}  // namespace converter
