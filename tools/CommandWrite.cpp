#include <cstdio>
#include <iostream>
#include <string>

#include "tools/Commands.h"
#include "tools/DriverLine.h"
#include "tools/PlatformTap.h"
#include "tools/StopSignal.h"
#include "tools/TagMap.h"
#include "tools/TagValueText.h"

int RunWrite(const ToolCommand &command, std::ostream &out, std::ostream &err) {
    InstallStopSignals();
    PlatformTap tap(command.trace ? &std::cerr : nullptr, &StopFlag());
    DriverLine line;
    const int opened = line.Open(command, TagUse::Write, err);
    if (opened != 0)
        return opened;

    bool failed = false;
    std::vector<HostTag> &tags = line.Tags();
    for (size_t i = 0; i < tags.size() && !StopRequested(); ++i) {
        HostTag &tag = tags[i];
        const TagValue &value = line.Values()[i];
        const TagWriteResult result = WriteHostTag(tag, value);
        const std::vector<ExchangeRecord> exchanges = tap.TakeExchanges();
        // What goes on the line, which is not always what was typed.
        const std::string sent = SentValueText(command.protocol, tag.dataType, value);
        const std::string typed = FormatTagValue(tag.dataType, value);
        out << "write " << (tag.meaning.name.empty() ? "" : tag.meaning.name + " ")
            << (line.SeveralStations() ? "station " + tag.stationText + " " : "") << tag.label << " ("
            << DataTypeName(tag.dataType) << ") = ";
        // A map file's scaled tag: the engineering value, and the raw one sent.
        if (tag.meaning.scaled) {
            char scaled[48];
            std::snprintf(scaled, sizeof scaled, "%.10g",
                          ScaledValue(tag.meaning, TagValueNumber(tag.dataType, value)));
            out << scaled << (tag.meaning.unit.empty() ? "" : " " + tag.meaning.unit) << " (raw " << sent << ")";
        } else {
            out << sent << (tag.meaning.unit.empty() ? "" : " " + tag.meaning.unit);
        }
        if (command.hex)
            out << " [" << FormatTagValueHex(tag.dataType, value) << "]";
        if (sent != typed)
            out << " (typed " << typed << ")";
        out << ": " << result.status;
        // A Modbus broadcast (station 0) is answered by no device: once sent
        // it is done.
        const bool broadcast = command.protocol == Protocol::Modbus && tag.station == 0;
        const bool confirmed = !exchanges.empty() && ClassifyReply(exchanges.back()).kind == ReplyKind::Answered;
        if (broadcast && result.ok) {
            out << ", sent to all stations, no answer expected";
        } else if (tap.Available()) {
            const size_t requests = exchanges.size();
            out << ", " << requests << (requests == 1 ? " request" : " requests");
            // The drivers repeat a write the device does not confirm at once;
            // the count shows how often, and the last reply why.
            if (requests > 0 && (!confirmed || requests > 1)) {
                out << " (" << (requests > 1 ? "repeated: " : "");
                if (confirmed)
                    out << "confirmed at the last attempt)";
                else
                    out << "the device did not confirm" << FailureDetail(exchanges) << ")";
            }
        }
        out << '\n';
        // A MODE write sends nothing: only a write that went out can be
        // unconfirmed.
        const bool unconfirmed = !broadcast && tap.Available() && !exchanges.empty() && !confirmed;
        failed = failed || !result.ok || unconfirmed;
    }
    if (StopRequested())
        return kExitInterrupted;
    return failed ? kExitFailure : kExitOk;
}
