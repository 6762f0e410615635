#include "RunMeasures.h"

namespace tornavex {

namespace {

MeasureValue None(const QString &reason) {
    return {std::nullopt, reason};
}

MeasureValue ChannelMeasure(const QString &name, const Measurement &m) {
    if (m.count == 0)
        return None(QStringLiteral("no samples were read"));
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
    if (m.frequencyHz)
        return {*m.frequencyHz, {}};
    return None(QStringLiteral("no regular oscillation: fewer than %1 periods within 10 % of "
                               "each other at the end of the run, or none standing %2 times "
                               "clear of the noise")
                    .arg(MinPeriods)
                    .arg(MinClearance));
}

MeasureValue StepMeasure(const QString &name, const RunFigures &run) {
    if (run.stepFailure)
        return None(QStringLiteral("the step run failed: ") + *run.stepFailure);
    const EdgeSummary summary = SummariseEdges(run.edges);
    const MeanSd &figure = name == u"riseS"          ? summary.riseS
                           : name == u"overshootPct" ? summary.overshootPct
                           : name == u"settlingS"    ? summary.settlingS
                                                     : summary.final;
    if (figure.n == 0) {
        if (run.edges.empty())
            return None(QStringLiteral("no edge was stepped"));
        return None(
            QStringLiteral("no edge stepped by %1 codes or more%2")
                .arg(MinStepCodes)
                .arg(name == u"settlingS" ? QStringLiteral(", or none settled") : QString()));
    }
    // An edge that did not settle has no settling time: the mean of the others would hide it.
    if (name == u"settlingS")
        for (const EdgeResult &e : run.edges)
            if (e.measured.step && !e.measured.settlingS)
                return None(QStringLiteral("edge %1 did not settle within its dwell").arg(e.edge));
    return {figure.mean, {}};
}

} // namespace

MeasureValue MeasureOf(const QString &measure, const RunFigures &run) {
    if (measure == u"samplesPerSecond" || measure == u"rateRatio") {
        if (!(run.seconds > 0))
            return None(QStringLiteral("the run lasted no time"));
        const double perSecond = double(run.samples) / run.seconds;
        if (measure == u"samplesPerSecond")
            return {perSecond, {}};
        return {perSecond / run.rateHz, {}};
    }
    const QStringList parts = measure.split(u'.');
    if (parts.size() == 2) {
        const int channel = parts[0].mid(2).toInt() - 1;
        if (channel < 0 || size_t(channel) >= run.channels.size())
            return None(QStringLiteral("the sample format has no channel %1").arg(channel + 1));
        return ChannelMeasure(parts[1], run.channels[size_t(channel)]);
    }
    if (parts.size() != 3)
        return None(QStringLiteral("unknown measure"));
    const int channel = parts[1].mid(2).toInt() - 1;
    if (parts[0] == u"step") {
        if (run.stepChannel != channel)
            return None(QStringLiteral("channel %1 was not stepped").arg(channel + 1));
        return StepMeasure(parts[2], run);
    }
    if (run.referenceProblem)
        return None(*run.referenceProblem);
    const auto &compared = run.reference[size_t(channel & 1)];
    if (!compared || compared->overlap == 0)
        return None(QStringLiteral("the run and the reference share no samples of channel %1")
                        .arg(channel + 1));
    return {parts[2] == u"withinPct" ? compared->withinPct : compared->rmsDiff, {}};
}

std::vector<MeasureResult> JudgeRun(const std::vector<Limit> &limits, const RunFigures &run) {
    std::vector<MeasureResult> results;
    results.reserve(limits.size());
    for (const Limit &limit : limits)
        results.push_back(Judge(limit, MeasureOf(limit.measure, run)));
    return results;
}

} // namespace tornavex
