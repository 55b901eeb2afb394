#include "converter/audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace converter {

void AudioFile::SndfileCloser::operator()(void* file) const { sf_close(static_cast<SNDFILE*>(file)); }

AudioFile::AudioFile(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        why = std::strerror(errno);
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        why = "is a directory";
        return;
    }
    if (status.st_size == 0) {
        why = "is empty";
        return;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        why = std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")";
        return;
    }
    std::unique_ptr<void, SndfileCloser> opened(file);
    if (info.channels != 1 && info.channels != 2) {
        why = std::to_string(info.channels) + " channels; only mono and stereo are taken";
        return;
    }
    if (info.frames <= 0) {
        why = "holds no samples";
        return;
    }
    // Read integer formats as full-scale floats, the way a host plays them.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    rate = info.samplerate;
    channelCount = info.channels;
    frameCount = info.frames;
    handle = std::move(opened);
}

AudioFile::~AudioFile() = default;

std::int64_t AudioFile::read(float* left, float* right, std::int64_t frames) {
    if (!handle) return 0;
    if (interleavedFrames < frames) {
        interleaved.reset(new float[static_cast<std::size_t>(frames * channelCount)]);
        interleavedFrames = frames;
    }
    auto* file = static_cast<SNDFILE*>(handle.get());
    const sf_count_t got = sf_readf_float(file, interleaved.get(), frames);
    if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR)) {
        why = std::string("read error: ") + sf_strerror(file);
        return 0;
    }
    const float* in = interleaved.get();
    if (channelCount == 1) {
        std::copy_n(in, got, left);
        std::copy_n(in, got, right);
    } else {
        for (sf_count_t i = 0; i < got; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
    }
    return got;
}

FrameSource AudioFile::source() {
    return [this](float* left, float* right, std::int64_t frames) { return read(left, right, frames); };
}

Recording AudioFile::readAll() {
    Recording recording;
    recording.sampleRate = rate;
    recording.left.resize(static_cast<std::size_t>(frameCount));
    recording.right.resize(recording.left.size());
    std::int64_t done = 0;
    while (done < frameCount) {
        const std::int64_t got = read(recording.left.data() + done, recording.right.data() + done, frameCount - done);
        if (got <= 0) break;
        done += got;
    }
    recording.left.resize(static_cast<std::size_t>(done));
    recording.right.resize(static_cast<std::size_t>(done));
    return recording;
}

}  // namespace converter
