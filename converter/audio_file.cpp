#include "converter/audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace converter {

namespace {

std::uint32_t little32(const unsigned char* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t big32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

/// The frames that the header of a WAV or AIFF file promises, which
/// libsndfile shortens to what the file holds; 0 when the header does not
/// say (a file written while recording leaves the length open).
std::int64_t framesInHeader(const std::string& path, int format, int channels) {
    const int type = format & SF_FORMAT_TYPEMASK;
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_AIFF) return 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    unsigned char head[12];
    std::int64_t frames = 0;
    if (std::fread(head, 1, sizeof head, file) == sizeof head) {
        const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
        const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                          (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
        std::uint32_t blockAlign = 0;
        unsigned char chunk[8];
        // The chunks up to the one that gives the length; a few dozen at most.
        for (int count = 0; (wav || aiff) && count < 64 && std::fread(chunk, 1, 8, file) == 8; ++count) {
            const std::uint32_t size = wav ? little32(chunk + 4) : big32(chunk + 4);
            const long start = std::ftell(file);
            if (wav && std::memcmp(chunk, "fmt ", 4) == 0) {
                unsigned char fmt[16];
                if (size >= 16 && std::fread(fmt, 1, 16, file) == 16) blockAlign = fmt[12] | fmt[13] << 8;
            } else if (wav && std::memcmp(chunk, "data", 4) == 0) {
                if (blockAlign > 0 && size != 0 && size != 0xFFFFFFFFu && channels > 0) frames = size / blockAlign;
                break;
            } else if (aiff && std::memcmp(chunk, "COMM", 4) == 0) {
                unsigned char comm[6];
                if (size >= 6 && std::fread(comm, 1, 6, file) == 6) frames = big32(comm + 2);
                break;
            }
            if (std::fseek(file, start + static_cast<long>(size + (size & 1)), SEEK_SET) != 0) break;
        }
    }
    std::fclose(file);
    return frames;
}

}  // namespace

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
    headerFrames = framesInHeader(path, info.format, info.channels);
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
