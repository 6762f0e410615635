#include "recording/SoundSampleWriter.h"

#include "recording/WavHeader.h"

#include <sndfile.h>

#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace tornavex {

namespace {

using namespace std::chrono_literals;

// While recording the header is brought up to date now and then, so that even a file
// whose program died mid-run tells its true length up to that moment.
constexpr auto HeaderInterval = 1s;

QString SoundReason(SNDFILE *file) {
    return QString::fromLocal8Bit(sf_strerror(file));
}

} // namespace

int SoundFileRate(double rateHz) {
    const double rounded = std::round(rateHz);
    // Not rounded up to 1 Hz: a file stating a rate the samples weren't taken at is wrong.
    if (!(rateHz >= 1))
        throw RecordError(
            QStringLiteral("The rate %1 Hz is under 1 Hz: a sound file holds whole hertz")
                .arg(rateHz));
    if (rounded > std::numeric_limits<int32_t>::max())
        throw RecordError(
            QStringLiteral("The rate %1 Hz is beyond what a sound file's header holds")
                .arg(rateHz));
    return static_cast<int>(rounded);
}

SoundSampleWriter::SoundSampleWriter(RecordFileType type, RecordOutput &out)
    : type_(type), out_(out) {}

SoundSampleWriter::~SoundSampleWriter() {
    if (file_ != nullptr)
        sf_close(file_);
}

void SoundSampleWriter::Begin(const RunInfo &run, const QDateTime &startedUtc) {
    format_ = run.format;
    SF_INFO info{};
    info.samplerate = SoundFileRate(run.rateHz.value_or(0));
    info.channels = ChannelCount(format_);
    const int encoding = format_ == SampleFormat::Signed16x2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_32;
    info.format = (type_ == RecordFileType::Flac ? SF_FORMAT_FLAC : SF_FORMAT_RF64) | encoding;
    file_ = sf_open_fd(out_.Descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr)
        throw RecordError(SoundReason(nullptr));
    if (type_ == RecordFileType::Wav)
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    const QByteArray software = QByteArrayLiteral("Tornavex");
    sf_set_string(file_, SF_STR_SOFTWARE, software.constData());
    const QByteArray comment =
        QStringLiteral("%1, %2, started %3")
            .arg(run.boardText, SampleFormatName(format_), startedUtc.toString(Qt::ISODateWithMs))
            .toUtf8();
    sf_set_string(file_, SF_STR_COMMENT, comment.constData());
    headerUpdated_ = std::chrono::steady_clock::now();
    UpdateBytes();
}

void SoundSampleWriter::Write(uint64_t, std::span<const uint32_t> words) {
    const auto n = static_cast<sf_count_t>(words.size());
    sf_count_t taken = 0;
    switch (format_) {
    case SampleFormat::Signed16x2:
        shorts_.resize(words.size() * 2);
        for (size_t i = 0; i < words.size(); ++i) {
            shorts_[2 * i] = static_cast<int16_t>(words[i] >> 16);
            shorts_[2 * i + 1] = static_cast<int16_t>(words[i] & 0xFFFF);
        }
        taken = sf_writef_short(file_, shorts_.data(), n);
        break;
    case SampleFormat::Unsigned16x2:
        ints_.resize(words.size() * 2);
        for (size_t i = 0; i < words.size(); ++i) {
            ints_[2 * i] = static_cast<int32_t>(words[i] >> 16);
            ints_[2 * i + 1] = static_cast<int32_t>(words[i] & 0xFFFF);
        }
        taken = sf_writef_int(file_, ints_.data(), n);
        break;
    case SampleFormat::Unsigned32:
        // The word's bit pattern: read back as 32-bit integers and taken unsigned it is
        // the code again.
        ints_.resize(words.size());
        for (size_t i = 0; i < words.size(); ++i)
            ints_[i] = static_cast<int32_t>(words[i]);
        taken = sf_writef_int(file_, ints_.data(), n);
        break;
    }
    if (taken != n || sf_error(file_) != SF_ERR_NO_ERROR)
        Fail(taken);
    frames_ += n;
    UpdateBytes();
}

void SoundSampleWriter::UpdateBytes() {
    struct stat st {};
    if (out_.Descriptor() >= 0 && ::fstat(out_.Descriptor(), &st) == 0)
        bytes_ = static_cast<uint64_t>(st.st_size);
}

void SoundSampleWriter::Fail(int64_t framesTaken) {
    const QString reason = SoundReason(file_);
    // A WAV is cut back to its last whole frame; its header is rewritten on closing.
    // libFLAC keeps its frames to itself: a FLAC ends where the disk stopped taking them.
    if (type_ == RecordFileType::Wav && framesTaken >= 0) {
        frames_ += framesTaken;
        sf_count_t frames = frames_;
        sf_command(file_, SFC_FILE_TRUNCATE, &frames, sizeof frames);
    }
    UpdateBytes();
    throw RecordError(reason);
}

void SoundSampleWriter::Flush() {
    if (type_ != RecordFileType::Wav || file_ == nullptr)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - headerUpdated_ < HeaderInterval)
        return;
    headerUpdated_ = now;
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

void SoundSampleWriter::Finish() {
    if (file_ == nullptr) {
        out_.Close();
        return;
    }
    const int status = sf_close(file_);
    file_ = nullptr;
    // A WAV that stayed under 4 GiB was downgraded from RF64 to RIFF with the extensible
    // header: made plain PCM here, as every reader opens it. A pipe can't be rewritten.
    Outcome header = Done{};
    if (status == SF_ERR_NO_ERROR && type_ == RecordFileType::Wav &&
        out_.Kind() == OutputKind::NewOrRegular)
        header = MakePlainPcm(out_.Descriptor());
    UpdateBytes();
    out_.Close();
    if (status != SF_ERR_NO_ERROR)
        throw RecordError(QString::fromLocal8Bit(sf_error_number(status)));
    if (!header)
        throw RecordError(header.Why());
}

} // namespace tornavex
