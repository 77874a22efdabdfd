/*
 * Builds the list of line settings to try and picks the first one under which a sample of the line
 * splits into enough good frames. FindLineSetting drives the search: it listens, has ScoreSample
 * count good and other bytes, reports the score and asks SettingFits for the verdict.
 */
#include "tools/SniffSettings.h"

#include <iterator>

SettingScore ScoreSample(Protocol protocol, uint32_t baud, const std::vector<TimedByte> &sample) {
    SettingScore score;
    for (const LineFrame &frame : SplitFrames(protocol, baud, sample)) {
        if (frame.check == FrameCheck::Good || frame.check == FrameCheck::NoChecksum) {
            ++score.goodFrames;
            score.goodBytes += frame.bytes.size();
        } else {
            score.otherBytes += frame.bytes.size();
        }
    }
    return score;
}

bool SettingFits(const SettingScore &score) {
    // Two frames are required, so an empty sample never fits although 0 >= 0 holds. With 16 good
    // bytes, 16 others still fit and 17 do not.
    return score.goodFrames >= 2 && score.goodBytes >= score.otherBytes;
}

std::vector<LineSetting> SettingsToTry(const ToolCommand &command) {
    static const uint32_t kRates[] = {9600,  19200, 38400,  57600,  115200, 4800, 2400, 1200,
                                      14400, 56000, 128000, 256000, 600,    300,  110};
    static const char *const kParities[] = {"even", "none", "odd"};
    std::vector<uint32_t> rates;
    // `auto` wins over a list, and a list over the single setting. With both on auto there are 15
    // rates times 3 parities, 45 candidates.
    if (command.autoBaud)
        rates.assign(std::begin(kRates), std::end(kRates));
    else if (!command.baudList.empty())
        rates = command.baudList;
    else
        rates.push_back(command.line.baud);
    std::vector<std::string> parities;
    if (command.autoParity)
        parities.assign(std::begin(kParities), std::end(kParities));
    else if (!command.parityList.empty())
        parities = command.parityList;
    else
        parities.push_back(command.line.parity);
    std::vector<LineSetting> candidates;
    for (uint32_t rate : rates) {
        for (const std::string &parity : parities)
            candidates.push_back(LineSetting{rate, parity});
    }
    return candidates;
}

std::string SettingText(const LineSetting &setting) {
    return std::to_string(setting.baud) + " " + setting.parity;
}

bool FindLineSetting(Protocol protocol, const std::vector<LineSetting> &candidates,
                     const std::function<bool(const LineSetting &, std::vector<TimedByte> *)> &listen,
                     const std::function<void(const LineSetting &, const SettingScore &)> &progress,
                     LineSetting *found) {
    for (const LineSetting &candidate : candidates) {
        std::vector<TimedByte> sample;
        // False here means stopped, the same result as no fit; `found` is written only on success.
        if (!listen(candidate, &sample))
            return false;
        const SettingScore score = ScoreSample(protocol, candidate.baud, sample);
        // Reported before the verdict, so the accepted setting is reported too.
        progress(candidate, score);
        if (SettingFits(score)) {
            *found = candidate;
            return true;
        }
    }
    return false;
}
