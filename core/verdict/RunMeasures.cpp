/*
 * Finds for each limit a number in a run's figures, or the reason there is none, and hands it to
 * Judge. MeasureOf sends spectral measures, which need the limit's band, one way and splits the
 * other dotted names: two parts lead to a channel figure, three to a step or reference figure.
 * RunFigures is only read here, and a problem noted in it becomes the reason given for the
 * measures it concerns.
 */
#include "verdict/RunMeasures.h"

#include "analysis/SpectrumPeaks.h"

#include <QStringList>

namespace tornavex {

namespace {

MeasureValue None(const QString &reason) {
    return {std::nullopt, reason};
}

MeasureValue ChannelMeasure(const QString &name, const Measurement &m, double fromSeconds) {
    if (m.count == 0)
        return None(
            fromSeconds > 0
                ? QStringLiteral("no samples were read after \"from\", %1 s").arg(fromSeconds)
                : QStringLiteral("no samples were read"));
    if (name == u"mean")
        return {m.mean, {}};
    if (name == u"min")
        return {m.min, {}};
    if (name == u"max")
        return {m.max, {}};
    if (name == u"peakPeak")
        return {m.peakToPeak, {}};
    if (name == u"rms")
        return {m.rms, {}};
    // The frequency has no name test of its own: whatever was not matched above lands here, so a
    // new channel figure needs its branch before this line.
    if (m.frequencyHz)
        return {*m.frequencyHz, {}};
    return None(QStringLiteral("no regular oscillation: fewer than %1 periods within 10 % of "
                               "each other at the end of the run, or none standing %2 times "
                               "clear of the noise")
                    .arg(MinPeriods)
                    .arg(MinClearance));
}

// "edges 3, 5 and 8", at most a few named.
QString EdgeList(const std::vector<int> &edges) {
    // Twelve edges read as the first ten numbers followed by "and 2 more", which keeps the reason
    // short on a long step run.
    constexpr size_t Named = 10;
    QStringList names;
    for (size_t i = 0; i < edges.size() && i < Named; ++i)
        names << QString::number(edges[i]);
    QString text = (edges.size() == 1 ? QStringLiteral("edge ") : QStringLiteral("edges ")) +
                   names.join(QStringLiteral(", "));
    if (edges.size() > Named)
        text += QStringLiteral(" and %1 more").arg(edges.size() - Named);
    return text;
}

// The order of the checks decides which reason is given: a failed step run first, then an
// oscillating edge, then edges that are missing, did not step or did not settle. A mean is taken
// only after all of these, so one oscillating edge withholds every step measure, not just the
// settling time.
MeasureValue StepMeasure(const QString &name, const RunFigures &run) {
    if (run.stepFailure)
        return None(QStringLiteral("the step run failed: ") + *run.stepFailure);
    // A loop that oscillates fails its step, whatever an edge's overshoot or rise would read.
    for (size_t k = 0; k < run.edges.size(); ++k) {
        const EdgeResult &e = run.edges[k];
        // An oscillation counts only for an edge without a settling time. The size check lets
        // edgeOscillationHz be shorter than edges, and the first edge that matches is the one
        // named.
        if (!e.measured.settlingS && k < run.edgeOscillationHz.size() && run.edgeOscillationHz[k])
            return {std::nullopt,
                    QStringLiteral("edge %1 oscillates at %2 Hz")
                        .arg(e.edge)
                        .arg(QString::number(*run.edgeOscillationHz[k], 'g', 4)),
                    true};
    }
    if (run.edges.empty())
        return None(QStringLiteral("no edge was stepped"));
    std::vector<int> unsettled;
    bool stepped = false;
    for (const EdgeResult &e : run.edges) {
        stepped = stepped || e.measured.step;
        // An edge that did not step is left out of this list, so it cannot hold back the settling
        // time of those that did.
        if (e.measured.step && !e.measured.settlingS)
            unsettled.push_back(e.edge);
    }
    if (!stepped)
        return None(QStringLiteral("no edge stepped by %1 codes or more").arg(MinStepCodes));
    // An edge that did not settle has no settling time: the mean of the others would hide it.
    if (name == u"settlingS" && !unsettled.empty())
        return None(EdgeList(unsettled) +
                    (unsettled.size() == 1
                         ? QStringLiteral(" did not settle within its dwell")
                         : QStringLiteral(" did not settle within their dwells")));
    const EdgeSummary summary = SummariseEdges(run.edges);
    // Any name not tested here reads as the final value, so a new step measure needs its own arm.
    const MeanSd &figure = name == u"riseS"          ? summary.riseS
                           : name == u"overshootPct" ? summary.overshootPct
                           : name == u"settlingS"    ? summary.settlingS
                                                     : summary.final;
    // An empty group has no mean to report, so it gives a reason instead of a number that could be
    // judged.
    if (figure.n == 0)
        return None(QStringLiteral("no edge that stepped has a %1")
                        .arg(name == u"riseS" ? QStringLiteral("rise time") : name));
    return {figure.mean, {}};
}

// chN.bandRms, chN.spurLevel, chN.spurHz over the limit's band, in codes and hertz.
MeasureValue SpectralMeasure(const Limit &limit, const RunFigures &run) {
    // "ch2.spurHz" gives the digit 2 and index 1. A character that is no digit makes toInt return
    // 0, and the index -1 is refused below.
    const int channel = limit.measure.mid(2, 1).toInt() - 1;
    if (channel < 0 || size_t(channel) >= run.channels.size())
        return None(QStringLiteral("the sample format has no channel %1").arg(channel + 1));
    if (run.channelProblem)
        return None(*run.channelProblem);
    if (run.spectrumProblem)
        return None(*run.spectrumProblem);
    if (!limit.band)
        return None(QStringLiteral("the limit names no band"));
    const Result<Spectrum> &read = run.spectra[size_t(channel)];
    // A spectrum entry can hold a problem without text, as the defaults in RunFigures do, so a
    // reason is supplied for it.
    if (!read)
        return None(read.Why().isEmpty() ? QStringLiteral("no spectrum was taken") : read.Why());
    const Spectrum &s = *read;
    const LimitBand band = *limit.band;
    if (limit.measure.endsWith(u".bandRms"))
        return {BandRms(s, band.fromHz, band.toHz), {}};
    const std::vector<SpectrumPeak> peaks = FindPeaks(s, 1, 1, band.fromHz, band.toHz);
    if (!peaks.empty())
        return {limit.measure.endsWith(u".spurLevel") ? peaks.front().rms : peaks.front().hz, {}};
    // No tone stands out: the best a board can do for its level, and no frequency to give.
    const QString none = QStringLiteral("no spur stands above the noise floor in %1\u2013%2 Hz")
                             .arg(band.fromHz, 0, 'g', 6)
                             .arg(band.toHz, 0, 'g', 6);
    // The level still has a value, 0, with the text beside it, so it can be judged against a
    // bound; the frequency below has only the reason.
    if (limit.measure.endsWith(u".spurLevel"))
        return {0.0, none};
    return None(none);
}

} // namespace

MeasureValue MeasureOf(const Limit &limit, const RunFigures &run) {
    if (BandMeasure(limit.measure))
        return SpectralMeasure(limit, run);
    return MeasureOf(limit.measure, run);
}

MeasureValue MeasureOf(const QString &measure, const RunFigures &run) {
    if (measure == u"samplesPerSecond" || measure == u"rateRatio") {
        // Written as a negated comparison so that a NaN duration is turned away along with zero
        // and negative ones. For 96000 samples in 2 s the rate is 48000 per second, and at a
        // rateHz of 48000 the ratio is 1.
        if (!(run.seconds > 0))
            return None(QStringLiteral("the run lasted no time"));
        const double perSecond = double(run.samples) / run.seconds;
        if (measure == u"samplesPerSecond")
            return {perSecond, {}};
        return {perSecond / run.rateHz, {}};
    }
    const QStringList parts = measure.split(u'.');
    // Must come before the two-part branch: "ch1.bandRms" also has two parts, and ChannelMeasure
    // would answer it with the frequency.
    if (BandMeasure(measure))
        return None(QStringLiteral("the limit names no band"));
    if (parts.size() == 2) {
        const int channel = parts[0].mid(2).toInt() - 1;
        if (channel < 0 || size_t(channel) >= run.channels.size())
            return None(QStringLiteral("the sample format has no channel %1").arg(channel + 1));
        if (run.channelProblem)
            return None(*run.channelProblem);
        return ChannelMeasure(parts[1], run.channels[size_t(channel)], run.fromSeconds);
    }
    if (parts.size() != 3)
        return None(QStringLiteral("unknown measure"));
    const int channel = parts[1].mid(2).toInt() - 1;
    if (parts[0] == u"step") {
        // An empty stepChannel equals no number, so a run that did not step ends here too.
        if (run.stepChannel != channel)
            return None(QStringLiteral("channel %1 was not stepped").arg(channel + 1));
        return StepMeasure(parts[2], run);
    }
    if (run.referenceProblem)
        return None(*run.referenceProblem);
    // The mask keeps the index within the two entries and leaves channels 0 and 1 as they are.
    const auto &compared = run.reference[size_t(channel & 1)];
    if (!compared || compared->overlap == 0)
        return None(QStringLiteral("the run and the reference share no samples of channel %1")
                        .arg(channel + 1));
    return {parts[2] == u"withinPct" ? compared->withinPct : compared->rmsDiff, {}};
}

// A limit whose measure has no value is still judged, so results[i] belongs to limits[i].
std::vector<MeasureResult> JudgeRun(const std::vector<Limit> &limits, const RunFigures &run) {
    std::vector<MeasureResult> results;
    results.reserve(limits.size());
    for (const Limit &limit : limits)
        results.push_back(Judge(limit, MeasureOf(limit, run)));
    return results;
}

} // namespace tornavex
