#include "converter/audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "converter/console.h"

namespace converter {

namespace {

std::mutex openLock;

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

/// Standard input as libsndfile's virtual I/O. A pipe cannot seek, so its
/// first bytes are kept for the header reader to seek back in; beyond them it
/// reads forward only, in constant memory however long the stream.
struct AudioFile::Pipe {
    static constexpr std::size_t kKept = 1 << 20;
    std::vector<char> head;   // the stream's first bytes, up to kKept
    sf_count_t position = 0;  // where libsndfile reads next
    sf_count_t consumed = 0;  // bytes taken from the descriptor
    int error = 0;

    /// Takes up to `count` new bytes from standard input into `to` (may be null).
    sf_count_t take(char* to, sf_count_t count) {
        sf_count_t done = 0;
        char scratch[4096];
        while (done < count) {
            char* into = to ? to + done : scratch;
            const std::size_t want = static_cast<std::size_t>(
                std::min<sf_count_t>(count - done, to ? count - done : static_cast<sf_count_t>(sizeof scratch)));
            const ssize_t got = ::read(STDIN_FILENO, into, want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error = errno;
            if (got <= 0) break;
            if (consumed < static_cast<sf_count_t>(kKept)) {
                const std::size_t keep =
                    std::min<std::size_t>(static_cast<std::size_t>(got), kKept - static_cast<std::size_t>(consumed));
                head.insert(head.end(), into, into + keep);
            }
            consumed += got;
            done += got;
        }
        return done;
    }

    sf_count_t read(void* to, sf_count_t count) {
        char* out = static_cast<char*>(to);
        sf_count_t done = 0;
        if (position < consumed) {
            // Behind the stream: only what is kept can be read again.
            if (position >= static_cast<sf_count_t>(head.size())) return 0;
            done = std::min<sf_count_t>(count, static_cast<sf_count_t>(head.size()) - position);
            std::memcpy(out, head.data() + position, static_cast<std::size_t>(done));
            position += done;
        }
        if (done < count && position == consumed) {
            const sf_count_t got = take(out + done, count - done);
            done += got;
            position += got;
        }
        return done;
    }

    sf_count_t seek(sf_count_t offset, int whence) {
        sf_count_t target = offset;
        if (whence == SEEK_CUR) target += position;
        // Far ahead is refused rather than read through: the header reader
        // looks past the data for more chunks and would come back to bytes
        // no longer kept.
        if (whence == SEEK_END || target < 0 || (target > consumed && target > static_cast<sf_count_t>(kKept)))
            return -1;
        if (target > consumed) take(nullptr, target - consumed);
        if (target > consumed) return -1;
        if (target < consumed && target > static_cast<sf_count_t>(head.size())) return -1;
        position = target;
        return position;
    }

    static sf_count_t length(void*) { return SF_COUNT_MAX; }
    static sf_count_t seekIn(sf_count_t offset, int whence, void* self) {
        return static_cast<Pipe*>(self)->seek(offset, whence);
    }
    static sf_count_t readIn(void* to, sf_count_t count, void* self) {
        return static_cast<Pipe*>(self)->read(to, count);
    }
    static sf_count_t writeIn(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tellIn(void* self) { return static_cast<Pipe*>(self)->position; }
};

void AudioFile::SndfileCloser::operator()(void* file) const { sf_close(static_cast<SNDFILE*>(file)); }

AudioFile::AudioFile(const std::string& path) {
    struct stat status {};
    const bool standardInput = path == "-";
    if (standardInput && fstat(STDIN_FILENO, &status) != 0) {
        why = "standard input: " + errorText(errno);
        return;
    }
    if (standardInput && isatty(STDIN_FILENO) == 1) {
        why = "standard input is a terminal; pipe a recording into it (sox ... -t wav - | ...)";
        return;
    }
    if (!standardInput && stat(path.c_str(), &status) != 0) {
        why = errorText(errno);
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        why = "is a directory";
        return;
    }
    const bool streamed = standardInput && !S_ISREG(status.st_mode);
    if (status.st_size == 0 && !streamed) {
        why = "is empty";
        return;
    }
    SF_INFO info{};
    SNDFILE* file = nullptr;
    // libsndfile keeps the error of a failed open in one place for the
    // process, where sf_strerror(nullptr) reads it: one open at a time.
    std::unique_lock opening(openLock);
    if (streamed) {
        pipe = std::make_unique<Pipe>();
        SF_VIRTUAL_IO io{&Pipe::length, &Pipe::seekIn, &Pipe::readIn, &Pipe::writeIn, &Pipe::tellIn};
        file = sf_open_virtual(&io, SFM_READ, &info, pipe.get());
        if (!file && pipe->consumed == 0 && pipe->error == 0) {
            why = "standard input is empty";
            return;
        }
    } else if (standardInput) {
        file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    } else {
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!file) {
        why = std::string(streamed ? "not an audio stream libsndfile can read from a pipe ("
                                   : "not an audio file libsndfile can read (") +
              sf_strerror(nullptr) + ")";
        return;
    }
    opening.unlock();
    std::unique_ptr<void, SndfileCloser> opened(file);
    if (info.channels != 1 && info.channels != 2) {
        why = std::to_string(info.channels) + " channels; only mono and stereo are taken";
        return;
    }
    // The formats that libsndfile reads front to back; the others need their
    // header's length or a seek to their end, which a pipe has not got.
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (streamed && type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_AIFF &&
        type != SF_FORMAT_AU && type != SF_FORMAT_FLAC && type != SF_FORMAT_OGG) {
        SF_FORMAT_INFO format{};
        format.format = type;
        sf_command(file, SFC_GET_FORMAT_INFO, &format, sizeof format);
        why = std::string("a ") + (format.name ? format.name : "file of this format") +
              " cannot be read from a pipe; give it as a file, or pipe WAV, AIFF, AU, FLAC or OGG";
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
    // A stream's header cannot give its length: it was written before the
    // recording was, and a pipe holds what it holds.
    frameCount = streamed ? 0 : info.frames;
    headerFrames = standardInput ? 0 : framesInHeader(path, info.format, info.channels);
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
